/* Every macro below is followed by a line that uses an undeclared name
   starting with "oops_"; the compiler must report each on the line where
   it stands in this file. */
#include <stddef.h>

static int a = 1, b = 2;
static double x = 1.5;
static const char *name = "n";

static int f(int v) { return v; }

int main(void) {
  int n = 0;
  double d;
  char *s;

  ZEL(puts hello);
  n += oops_one_line;
  n = ZEL_INT(expr %d(a) + %d(f(b)));
  n += oops_substitutions;
  ZEL(
    # a comment line
    puts {a b}
    # %d(n) substituted in a comment
  );
  n += oops_many_lines;
  d = ZEL_DBL(expr {%f(x) *
    2});
  n += oops_braces;
  s = ZEL_STR(set a "multi
line word"; set b \
   continued);
  n += oops_quote_and_backslash;
  ZEL(puts %s(name /* a ) comment
     spanning lines */ ) %d(f(
#define SEVEN 7
     SEVEN)) %q(")\n(" ) %d(a +
        oops_inside_expression));
  n += oops_expressions;
  ZEL(puts %s("a spliced \
string") done);
  n += oops_spliced_string;
  ZEL(  # a comment on the first line )
    set c 1
  );
  n += oops_first_line_comment;
  ZEL(
	set tab	separated
    # %d(a
    + b
    ) still a comment
  );
  n += oops_multi_line_substitution_in_comment;
  ZEL(if {(} {puts "("} \( ; #!x
## comment
  );
  n += oops_shielded;
  ZEL(); ZEL_STR(
  ); n += oops_after_empty;
  return n + (int)d + (s != NULL);
}
