/* A double quote opened in the script and never closed. */
int main(int argc, char **argv) {
  Zel_Init(&argc, argv);
  ZEL( puts "hello );
  return 0;
}
