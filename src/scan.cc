// The vector kernels that are not inline, and the choice of the 32-byte
// versions for the processor running this.
#include "scan.h"

#include <algorithm>

namespace zel2c {

bool HasWideVectors() {
#if ZEL_WIDE_VECTORS
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
#else
  return false;
#endif
}

std::size_t CountLongRun(const char *p, const char *end, char c) {
  std::size_t n = 0;
#if defined(__GNUC__)
  const Bytes16 want = Bytes16{} + static_cast<unsigned char>(c);
  if (end - p < 256) {  // a few blocks of 16: their matches counted one block at a time
    for (; end - p >= 16; p += 16) {
      Bytes16 v;
      std::memcpy(&v, p, 16);
      n += static_cast<std::size_t>(BitCount16(LaneMask((Bytes16)(v == want))));
    }
  }
  while (end - p >= 16) {
    // A lane counts at most 255 matches before the lanes are summed.
    Bytes16 acc{};
    for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
      Bytes16 v;
      std::memcpy(&v, p, 16);
      acc -= (Bytes16)(v == want);
    }
    std::uint64_t half[2];
    std::memcpy(half, &acc, 16);
    for (std::uint64_t x : half) {  // the sum of the 8 lanes of each half
      x = (x & 0x00ff00ff00ff00ffu) + ((x >> 8) & 0x00ff00ff00ff00ffu);
      n += static_cast<std::size_t>((x * 0x0001000100010001u) >> 48);
    }
  }
  if (const std::ptrdiff_t left = end - p; left > 0) {
    // The rest, and bytes after it that are not counted.
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return n + static_cast<std::size_t>(
                   BitCount16(LaneMask((Bytes16)(v == want)) & ((1u << left) - 1)));
  }
  return n;
#endif
  for (; p < end; ++p) n += *p == c;
  return n;
}


ScriptClasses ClassifyScriptScalar(const char *p) {
  ScriptClasses m{};
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    m.stops |= std::uint64_t{kScriptStop[c]} << i;
    m.opens |= std::uint64_t{kOpenBrace[c]} << i;
    m.closes |= std::uint64_t{kCloseBrace[c]} << i;
    m.text |= std::uint64_t{!kBlankByte[c]} << i;
  }
  return m;
}

#if ZEL_WIDE_VECTORS

namespace {

// The constants of the four tests of ClassifyScriptWide, one after another.
constexpr int kStopsAt = 0, kOpensAt = kStopsAt + kScriptStopTest.nConstants,
              kClosesAt = kOpensAt + kOpenBraceTest.nConstants,
              kBlanksAt = kClosesAt + kCloseBraceTest.nConstants,
              kNumWide = kBlanksAt + kBlankTest.nConstants;
constexpr std::array<unsigned char, kNumWide> kWideBytes = [] {
  std::array<unsigned char, kNumWide> bytes{};
  int n = 0;
  for (const VectorTest *t : {&kScriptStopTest, &kOpenBraceTest, &kCloseBraceTest, &kBlankTest})
    for (int i = 0; i < t->nConstants; ++i) bytes[n++] = t->constants[i];
  return bytes;
}();

}  // namespace

__attribute__((target("avx2"))) ScriptClasses ClassifyScriptWide(const char *p) {
  typedef unsigned char Bytes32 __attribute__((vector_size(32)));
  typedef char Chars32 __attribute__((vector_size(32)));
  // Each vector of one byte is loaded from memory in one instruction: built
  // from an immediate, it takes three.  The empty asm keeps the compiler
  // from seeing the bytes and building them.
  const unsigned char *b = kWideBytes.data();
  __asm__("" : "+r"(b));
  Bytes32 k[kNumWide];
  for (int i = 0; i < kNumWide; ++i) k[i] = Bytes32{} + b[i];
  ScriptClasses m{};
  for (int i = 0; i < 64; i += 32) {
    Bytes32 v;
    std::memcpy(&v, p + i, 32);
    Bytes32 lanes[4] = {};
    AddMembers<kScriptStopTest>(v, k + kStopsAt, lanes[0]);
    AddMembers<kOpenBraceTest>(v, k + kOpensAt, lanes[1]);
    AddMembers<kCloseBraceTest>(v, k + kClosesAt, lanes[2]);
    AddMembers<kBlankTest>(v, k + kBlanksAt, lanes[3]);
    std::uint64_t bits[4];
    for (int j = 0; j < 4; ++j)
      bits[j] = std::uint64_t{static_cast<std::uint32_t>(__builtin_ia32_pmovmskb256((Chars32)lanes[j]))}
                << i;
    m.stops |= bits[0];
    m.opens |= bits[1];
    m.closes |= bits[2];
    m.text |= bits[3];
  }
  m.text = ~m.text;
  return m;
}

namespace {

// For each of the five 16-byte stores of ListItemsWide.
struct ListShuffles {
  char pick[5][16];   // for output byte 16j+b: the input byte it holds, or none
  char frame[5][16];  // the rest of the item around it
};
constexpr ListShuffles kListShuffles = [] {
  ListShuffles t{};
  constexpr char item[] = " ' ',";
  for (int j = 0; j < 5; ++j)
    for (int b = 0; b < 16; ++b) {
      const int at = 16 * j + b, k = at % 5;
      t.pick[j][b] = static_cast<char>(k == 2 ? at / 5 : 0x80);
      t.frame[j][b] = k == 2 ? 0 : item[k];
    }
  return t;
}();

}  // namespace

__attribute__((target("ssse3"))) char *ListItemsWide(char *o, const char *p, const char *q,
                                                     int &nChar) {
  typedef char Chars16 __attribute__((vector_size(16)));
  while (p < q) {
    const std::ptrdiff_t n = std::min<std::ptrdiff_t>(q - p, 13 - nChar);
    Chars16 v;
    std::memcpy(&v, p, 16);
    for (int j = 0; j < 5; ++j) {
      Chars16 pick, frame;
      std::memcpy(&pick, kListShuffles.pick[j], 16);
      std::memcpy(&frame, kListShuffles.frame[j], 16);
      const Chars16 w = __builtin_ia32_pshufb128(v, pick) | frame;
      std::memcpy(o + 16 * j, &w, 16);
    }
    o += 5 * n;
    p += n;
    nChar += static_cast<int>(n);
    if (nChar > 12) {
      *o++ = '\n';
      nChar = 0;
    }
  }
  return o;
}
#endif  // ZEL_WIDE_VECTORS

}  // namespace zel2c
