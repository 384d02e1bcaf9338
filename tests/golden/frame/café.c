/* zel2c */
