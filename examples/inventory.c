/* A console program on libzel_tcl: a small inventory kept by a script,
 * filled from C with names that no naive quoting survives. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>

struct item {
  const char *name;
  double price;
  int count;
};

static const struct item items[] = {
    {"plain widget", 2.5, 4},
    {"Tom's \"big\" {box}", 19.99, 1},
    {"[exit 3] costs $5; #not a comment", 0.1, 3},
    {"back\\slash\nand newline", 1e3, 2},
    {"", 7.0, 1},
};

/* checksum WORD...: a C function as a script command; the sum of the
 * bytes of its words, to show that the words arrive unchanged. */
ZEL_PROC(checksum) {
  (void)clientData;
  unsigned long sum = 0;
  for (int i = 1; i < argc; i++)
    for (const unsigned char *p = (const unsigned char *)argv[i]; *p; p++) sum += *p;
  char text[32];
  snprintf(text, sizeof text, "%lu", sum);
  Tcl_SetResult(interp, text, TCL_VOLATILE);
  return ZEL_OK;
}

/* say TEXT: prints from C, in order with the script's own output. */
ZEL_PROC(say) {
  (void)clientData;
  if (argc != 2) {
    Tcl_SetResult(interp, "wrong # args: should be \"say text\"", TCL_STATIC);
    return ZEL_ERROR;
  }
  printf("C says: %s\n", argv[1]);
  return ZEL_OK;
}

static unsigned long byte_sum(const char *s) {
  unsigned long sum = 0;
  for (const unsigned char *p = (const unsigned char *)s; *p; p++) sum += *p;
  return sum;
}

int main(int argc, char **argv) {
  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMANDS;
  ZEL_INCLUDE(inventory.tcl);

  int n = sizeof items / sizeof items[0];
  for (int i = 0; i < n; i++) {
    const struct item *it = &items[i];
    int count = ZEL_INT( inventory::add %q(it->name) %f(it->price) %d(it->count) );
    /* the script's copy of the name must be the C string, byte for byte */
    int same = ZEL_INT( string equal %q(it->name) [lindex $inventory::items end 0] );
    unsigned long sum = (unsigned long)ZEL_DBL( checksum %q(it->name) );
    printf("%d: stored %s, checksum %s\n", count, same ? "intact" : "CHANGED",
           sum == byte_sum(it->name) ? "matches" : "DIFFERS");
  }

  const char *command = "puts";
  ZEL(
    # every line of the inventory, through the script's own puts
    foreach item $inventory::items {
      %s(command) [inventory::line $item]
    }
    say "[llength $inventory::items] items"
  );

  double total = ZEL_DBL( inventory::total );
  char *shown = ZEL_STR( format %.2f %f(total) );
  printf("total %s (C computed %.2f)\n", shown, total);
  free(shown);

  double half = ZEL_DBL( expr {%f(1.0) / 2} );
  printf("1.0 / 2 = %g\n", half);

  /* an error is reported with this file's name and line, and the program goes on */
  if (ZEL( say ) != ZEL_OK) printf("say without a word failed, as it should\n");
  return EXIT_SUCCESS;
}
