// The same checks, compiled as C++.
#include "header_test.c"
