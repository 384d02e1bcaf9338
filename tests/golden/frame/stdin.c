/* zel2c < */
