/* A script run before the interpreter is started. */
int main(void) {
  ZEL( puts hello );
  return 0;
}
