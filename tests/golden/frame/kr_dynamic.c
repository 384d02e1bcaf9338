/* zel2c -K+R -dynamic */
