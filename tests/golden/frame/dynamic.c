/* zel2c -dynamic */
