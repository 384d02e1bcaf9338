/* zel2c <  -K+R */
