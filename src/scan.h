// The vector kernels: small functions that find bytes in a run, 16 (or 32)
// bytes at a time.  The rules of the translation live in the scalar code
// that these only feed with positions.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zel2c {

/// A set of bytes: one entry per byte value, made from a predicate.
using ByteSet = std::array<bool, 256>;

template <typename Pred>
constexpr ByteSet MakeSet(Pred pred) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) set[c] = pred(static_cast<unsigned char>(c));
  return set;
}

/// How lanes of bytes are tested for the members of a set, derived from the
/// set when compiled: with the comparisons that every vector unit has, as
/// few as the set allows.  Each term is one test of a lane.
struct VectorTest {
  enum Kind { kUpTo, kOutside, kPair, kSingle };
  struct Term {
    Kind kind;
    unsigned char a, b;  // kUpTo: c <= a; kOutside: c < a or c > b;
                         // kPair: (c | 1) == a; kSingle: c == a
  };
  Term terms[8]{};
  int nTerms = 0;
  /// The byte constants that the terms compare with, in order (a kPair
  /// needs 1 and its byte, a kOutside two bytes of its own).
  unsigned char constants[16]{};
  int nConstants = 0;

  constexpr bool Holds(int c) const {
    bool in = false;
    for (int i = 0; i < nTerms; ++i) {
      const Term &t = terms[i];
      switch (t.kind) {
        case kUpTo: in |= c <= t.a; break;
        case kOutside: in |= c < t.a || c > t.b; break;
        case kPair: in |= (c | 1) == t.a; break;
        case kSingle: in |= c == t.a; break;
      }
    }
    return in;
  }
  constexpr void Add(Kind kind, int a, int b = 0) {
    terms[nTerms++] = {kind, static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
    switch (kind) {
      case kUpTo:
      case kSingle: constants[nConstants++] = static_cast<unsigned char>(a); break;
      case kPair:
        constants[nConstants++] = 1;
        constants[nConstants++] = static_cast<unsigned char>(a);
        break;
      case kOutside:
        // The lanes are moved so that the range lies at the top of the
        // signed bytes; then one signed comparison tells the bytes below
        // it, those outside.  (Written as "greater than" a constant, the
        // compiler tests "not less than" and spends a negation on it.)
        constants[nConstants++] = static_cast<unsigned char>(127 - b);
        constants[nConstants++] = static_cast<unsigned char>(127 - (b - a));
        break;
    }
  }
};

/// The test for set: the bytes from 0 up, those from some byte to 255 (or
/// both, as the bytes outside a range), pairs that differ in their lowest
/// bit, and single bytes.  Not a constant (so a compile error) where the set
/// needs more terms than a test holds, or the test would not match it.
constexpr VectorTest DeriveVectorTest(const ByteSet &set) {
  VectorTest t;
  int upTo = -1, from = 256;
  while (upTo < 255 && set[upTo + 1]) ++upTo;
  while (from > upTo + 1 && set[from - 1]) --from;
  if (upTo >= 0 && from < 256)
    t.Add(VectorTest::kOutside, upTo + 1, from - 1);
  else if (upTo >= 0)
    t.Add(VectorTest::kUpTo, upTo);
  else if (from < 256)
    t.Add(VectorTest::kOutside, 0, from - 1);
  for (int c = upTo + 1; c < from; ++c) {
    if (!set[c]) continue;
    if (c % 2 == 0 && c + 1 < from && set[c + 1]) {
      t.Add(VectorTest::kPair, c + 1);
      ++c;
    } else {
      t.Add(VectorTest::kSingle, c);
    }
  }
  for (int c = 0; c < 256; ++c)
    if (t.Holds(c) != set[c]) throw "the vector test does not match its set";
  return t;
}

// The scanners look at 16 bytes at a time where the compiler offers vector
// types, and at one byte at a time otherwise; both give the same answers.

// Whether a scanner may have a version for 32-byte vectors, chosen when the
// program runs.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZEL_WIDE_VECTORS 1
#else
#define ZEL_WIDE_VECTORS 0
#endif
/// Whether the processor running this has 32-byte vectors (AVX2).
bool HasWideVectors();

#if defined(__GNUC__)
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

/// Bit i set when lane i (the byte at the i-th address) of a comparison's
/// result is set; lanes are 0 or 0xff.
inline unsigned LaneMask(Bytes16 lanes) {
#if defined(__SSE2__)
  typedef char Chars16 __attribute__((vector_size(16)));
  return static_cast<unsigned>(__builtin_ia32_pmovmskb128((Chars16)lanes));
#else
  unsigned m = 0;
  for (int i = 0; i < 16; ++i) m |= (lanes[i] & 1u) << i;
  return m;
#endif
}
#endif

/// The number of bits set in a 16-bit mask.  std::popcount is a library call
/// on processors without a population count instruction.
inline int BitCount16(unsigned m) {
  static constexpr auto kBits = [] {
    std::array<unsigned char, 256> bits{};
    for (unsigned i = 0; i < 256; ++i) bits[i] = static_cast<unsigned char>(std::popcount(i));
    return bits;
  }();
  return kBits[m & 0xff] + kBits[(m >> 8) & 0xff];
}

/// The index of the first set bit, counted from the byte at the lowest address.
inline int Lowest(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(x);
  else
    return std::countl_zero(x);
}

#if defined(__GNUC__)
/// The constants of t as vectors, every lane that constant.
template <const VectorTest &t, typename V>
struct Immediates {
  V operator[](int i) const { return V{} + t.constants[i]; }
};

/// Sets the lanes of m that hold members of the set that t tests in v (all
/// ones; the others stay as they are).  V is a vector of unsigned char; k[i]
/// is the vector of t's i-th constant.  Everything by reference, so that the
/// same code serves the 32-byte vectors in functions compiled for them.
template <const VectorTest &t, typename V, typename K>
[[gnu::always_inline]] inline void AddMembers(const V &v, const K &k, V &m) {
  typedef signed char Signed __attribute__((vector_size(sizeof(V))));
  // Each term is chosen when compiled; at is the index of its first constant.
  auto term = [&]<int i>(std::integral_constant<int, i>) {
    constexpr VectorTest::Term kTerm = t.terms[i];
    constexpr int at = [] {
      int n = 0;
      for (int j = 0; j < i; ++j) n += t.terms[j].kind == VectorTest::kPair ||
                                            t.terms[j].kind == VectorTest::kOutside ? 2 : 1;
      return n;
    }();
    if constexpr (kTerm.kind == VectorTest::kUpTo)
      m |= (V)(v <= k[at]);
    else if constexpr (kTerm.kind == VectorTest::kOutside)
      m |= (V)((Signed)(v + k[at]) < (Signed)k[at + 1]);
    else if constexpr (kTerm.kind == VectorTest::kPair)
      m |= (V)((v | k[at]) == k[at + 1]);
    else
      m |= (V)(v == k[at]);
  };
  [&]<int... i>(std::integer_sequence<int, i...>) {
    (term(std::integral_constant<int, i>{}), ...);
  }(std::make_integer_sequence<int, t.nTerms>{});
}

/// The lanes of v that hold members of the set that t tests: all ones, the
/// others zero.
template <const VectorTest &t>
inline Bytes16 Members(Bytes16 v) {
  Bytes16 m{};
  AddMembers<t>(v, Immediates<t, Bytes16>{}, m);
  return m;
}
#endif

/// The first byte in [p, end) of set, or end.
template <const ByteSet &set>
inline const char *FindFirst(const char *p, const char *end) {
#if defined(__GNUC__)
  static constexpr VectorTest kTest = DeriveVectorTest(set);
  for (; end - p >= 16; p += 16) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    auto lanes = Members<kTest>(v);
#if defined(__SSE2__)
    // One bit per lane: a test and a bit search, no halves to take apart.
    if (const unsigned bits = LaneMask(lanes)) return p + std::countr_zero(bits);
#else
    std::uint64_t half[2];
    std::memcpy(half, &lanes, 16);
    if (half[0] | half[1]) {
      int bit = half[0] ? Lowest(half[0]) : 64 + Lowest(half[1]);
      return p + bit / 8;
    }
#endif
  }
#endif
  while (p < end && !set[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

/// Bit i set for each of the 16 bytes from p that is a member of set.
template <const ByteSet &set>
inline unsigned Members16(const char *p) {
#if defined(__GNUC__)
  static constexpr VectorTest kTest = DeriveVectorTest(set);
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return LaneMask(Members<kTest>(v));
#else
  unsigned m = 0;
  for (int i = 0; i < 16; ++i) m |= unsigned{set[static_cast<unsigned char>(p[i])]} << i;
  return m;
#endif
}

/// CountByte for ranges of 16 bytes or more.
std::size_t CountLongRun(const char *p, const char *end, char c);
/// The number of bytes c in [p, end).  The 16 bytes from p must be readable,
/// as they are from anywhere in a ByteReader's block.
inline std::size_t CountByte(const char *p, const char *end, char c) {
#if defined(__GNUC__)
  if (const std::ptrdiff_t n = end - p; n < 16) {  // most runs between macros
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return static_cast<std::size_t>(
        BitCount16(LaneMask((Bytes16)(v == static_cast<unsigned char>(c))) & ((1u << n) - 1)));
  }
#endif
  return CountLongRun(p, end, c);
}

/// For each test, the bits of the 64 bytes from p that hold members of its
/// set (bit i for p[i]).
template <const VectorTest &... t>
inline std::array<std::uint64_t, sizeof...(t)> Classify64(const char *p) {
  std::array<std::uint64_t, sizeof...(t)> bits{};
#if defined(__GNUC__)
  for (int k = 0; k < 64; k += 16) {
    Bytes16 v;
    std::memcpy(&v, p + k, 16);
    int j = 0;
    ((bits[j++] |= std::uint64_t{LaneMask(Members<t>(v))} << k), ...);
  }
#else
  for (int k = 0; k < 64; ++k) {
    int j = 0;
    ((bits[j++] |= std::uint64_t{t.Holds(static_cast<unsigned char>(p[k]))} << k), ...);
  }
#endif
  return bits;
}

#if ZEL_WIDE_VECTORS
/// The constants of the tests t as 32-byte vectors, one test's after
/// another's.  Loaded from memory, one instruction each, where they are
/// made: the empty asm keeps the compiler from seeing the bytes and building
/// each vector from an immediate (three instructions) wherever it is used.
template <const VectorTest &... t>
struct WideConstants {
  typedef unsigned char Bytes32 __attribute__((vector_size(32)));
  static constexpr int kN = (t.nConstants + ... + 0);
  static constexpr std::array<unsigned char, kN> kBytes = [] {
    std::array<unsigned char, kN> bytes{};
    int n = 0;
    for (const VectorTest *test : {&t...})
      for (int i = 0; i < test->nConstants; ++i) bytes[n++] = test->constants[i];
    return bytes;
  }();
  Bytes32 k[kN];

  [[gnu::target("avx2")]] WideConstants() {
    const unsigned char *b = kBytes.data();
    __asm__("" : "+r"(b));
    for (int i = 0; i < kN; ++i) k[i] = Bytes32{} + b[i];
  }
};

/// Adds to bits, shifted by at, the members of t's set among the 32 bytes v.
template <const VectorTest &t, typename V>
[[gnu::target("avx2"), gnu::always_inline]] inline void AddBits32(const V &v, const V *k,
                                                                  std::uint64_t &bits, int at) {
  typedef char Chars32 __attribute__((vector_size(32)));
  V lanes{};
  AddMembers<t>(v, k, lanes);
  bits |= std::uint64_t{static_cast<std::uint32_t>(__builtin_ia32_pmovmskb256((Chars32)lanes))}
          << at;
}

/// Classify64 with 32-byte vectors, for functions compiled for AVX2.  A
/// scanner makes the constants once, before its loop.
template <const VectorTest &... t>
[[gnu::target("avx2"), gnu::always_inline]] inline std::array<std::uint64_t, sizeof...(t)>
Classify64Wide(const char *p, const WideConstants<t...> &c) {
  typedef unsigned char Bytes32 __attribute__((vector_size(32)));
  std::array<std::uint64_t, sizeof...(t)> bits{};
  for (int i = 0; i < 64; i += 32) {
    Bytes32 v;
    std::memcpy(&v, p + i, 32);
    int j = 0, at = 0;
    ((AddBits32<t>(v, c.k + at, bits[j++], i), at += t.nConstants), ...);
  }
  return bits;
}
#endif

// ---- The classifier of inline macro text ------------------------------------------

/// The bytes at which a run of script text stops: those that are not their
/// own text in the C string literal, or that the macro's state depends on.
/// Braces are their own text, read with the run.  Control bytes other than
/// NUL, newline and carriage return stop a run too, for a shorter test; they
/// are their own text all the same.
inline constexpr ByteSet kScriptStop = MakeSet([](unsigned char c) {
  return c <= '\r' || c == '"' || c == '\\' || c == '(' || c == ')' || c == '%';
});
inline constexpr ByteSet kBlankByte = MakeSet([](unsigned char c) { return c == ' ' || c == '\t'; });

inline constexpr VectorTest kScriptStopTest = DeriveVectorTest(kScriptStop);
inline constexpr VectorTest kBlankTest = DeriveVectorTest(kBlankByte);

/// The classes of the 64 bytes from p, one bit per byte (bit i for p[i]).
struct ScriptClasses {
  std::uint64_t stops;  // kScriptStop
  std::uint64_t text;   // not a blank: neither a space nor a tab
};

/// Every byte is classified before any is translated, so the loads and
/// compares do not wait on where the previous stop left the input: only the
/// search for the next stop among the bits does.
inline ScriptClasses ClassifyScript(const char *p) {
  const auto [stops, blanks] = Classify64<kScriptStopTest, kBlankTest>(p);
  return {stops, ~blanks};
}

/// The same one byte at a time, from the sets themselves: the reference that
/// the vector versions are compared with.
ScriptClasses ClassifyScriptScalar(const char *p);

#if ZEL_WIDE_VECTORS
/// The same with 32-byte vectors, a quarter of the instructions.
///
/// Static, in the file of its one caller: a function for other processors
/// is not inlined, but the compiler still sees which registers it uses, and
/// the caller's scanner keeps its state in the others across the call
/// instead of spilling it (out of its sight, the scanners ran up to 10 %
/// slower).
[[gnu::target("avx2")]] static inline ScriptClasses ClassifyScriptWide(const char *p) {
  const WideConstants<kScriptStopTest, kBlankTest> c;
  const auto [stops, blanks] = Classify64Wide(p, c);
  return {stops, ~blanks};
}
#endif

// ---- The classifier of embedded script text ------------------------------------

/// The bytes that are not simply their own text on a line that is no longer
/// at its start: in the string form what must be escaped and "?", in the
/// list form what must be escaped in a character constant.  Newline and tab
/// are among them.
template <bool kr>
inline constexpr ByteSet kEmbeddedStop = MakeSet([](unsigned char c) {
  return c < ' ' || c > '~' || c == '"' || c == '\\' || c == (kr ? '\'' : '?');
});
template <bool kr>
inline constexpr VectorTest kEmbeddedStopTest = DeriveVectorTest(kEmbeddedStop<kr>);

/// The classes of the 64 bytes from p, one bit per byte (bit i for p[i]).
struct ScriptBits {
  std::uint64_t stops;   // kEmbeddedStop
  std::uint64_t blanks;  // a space or a tab
};

template <bool kr>
inline ScriptBits ClassifyEmbedded(const char *p) {
  const auto [stops, blanks] = Classify64<kEmbeddedStopTest<kr>, kBlankTest>(p);
  return {stops, blanks};
}

#if ZEL_WIDE_VECTORS
/// The same with 32-byte vectors, for a scanner compiled for AVX2 (that
/// inlines it: a caller compiled for any processor cannot), with the
/// constants it made before its loop.
template <bool kr>
using EmbeddedConstants = WideConstants<kEmbeddedStopTest<kr>, kBlankTest>;
template <bool kr>
[[gnu::target("avx2")]] inline ScriptBits ClassifyEmbeddedWide(const char *p,
                                                              const EmbeddedConstants<kr> &c) {
  const auto [stops, blanks] = Classify64Wide(p, c);
  return {stops, blanks};
}
#endif

#if ZEL_WIDE_VECTORS
/// For each of the five 16-byte stores of ListItemsWide.
struct ListShuffles {
  char pick[5][16];   // for output byte 16j+b: the input byte it holds, or none
  char frame[5][16];  // the rest of the item around it
};
inline constexpr ListShuffles kListShuffles = [] {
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

/// The items of a run [p, q) in the character list, each " 'c',", 16 bytes
/// turned into 80 at a time with byte shuffles (a processor with AVX2 has
/// them); the line breaks after 13 items (nChar counts them).  Stores reach
/// up to 80 bytes past the end.
/// For the embedded-script scanner compiled for AVX2, which inlines it.
[[gnu::target("ssse3")]] inline char *ListItemsWide(char *o, const char *p, const char *q,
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
#endif

// ---- The one dispatch point between the 16- and the 32-byte kernels ---------------

/// The classes of the 64 bytes from p (the block has padding for them);
/// wide is Run::wideVectors.
inline ScriptClasses ClassifyScriptChunk([[maybe_unused]] bool wide, const char *p) {
#if ZEL_WIDE_VECTORS
  if (wide) return ClassifyScriptWide(p);
#endif
  return ClassifyScript(p);
}

}  // namespace zel2c
