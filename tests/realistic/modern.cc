// C++14 text around the macros: digit separators and raw string literals,
// whose apostrophes, quotes, backslashes and keywords are the C++'s own.
#include <atomic>
#include <cstdlib>

int ModernCount(const char *list);
const char *ModernPattern();

static const long kMask = 0x7fff'ffff;
static const char *const kQuote = R"(say "hi)";
static const char *const kPath = R"x(C:\)x";
static const wchar_t *const kText = LR"--(ZEL_INT( never a macro )
' and " and /* inside )--";

// Values that cannot be copied, and a bit-field, are converted where they stand.
static std::atomic<double> progress{0.5};
static std::atomic<int> done{3};
static struct {
  unsigned bits : 3;
} flags = {5};

int ModernCount(const char *list) {
  ZEL( list %f(progress) %d(done) %f(flags.bits) %d(flags.bits) );
  const long big = 1'000'000;
  const double rate = 1'5e3 + 2.5e-1'0;
  char *s = ZEL_STR( string range %s(R"(a)b)") 0 end );
  std::free(s);
  return ZEL_INT( expr {%d(big / 1'000) + %d(0b1010'1010) + %d(kMask & 0xff'ff)} ) +
         ZEL_INT( llength %s(list) ) + ZEL_INT( string length %q(kQuote) ) +
         static_cast<int>(rate) + (kPath[2] == '\\') + (kText[0] == L'Z');
}

const char *ModernPattern() { return R"re(^\d{1,3}(?:'\d{3})*$)re"; }
