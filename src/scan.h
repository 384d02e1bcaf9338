// The vector kernels: small functions that find bytes in a run, 16 (or 32)
// bytes at a time.  The rules of the translation live in the scalar code
// that these only feed with positions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel2c {

/// A set of bytes: one entry per byte value, made from a predicate.
using ByteSet = std::array<bool, 256>;

template <typename Pred>
constexpr ByteSet MakeSet(Pred pred) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) set[c] = pred(static_cast<unsigned char>(c));
  return set;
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

/// The number of bits set in a 64-bit mask, without a library call.
inline int BitCount64(std::uint64_t m) {
  m -= (m >> 1) & 0x5555555555555555u;
  m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
  m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((m * 0x0101010101010101u) >> 56);
}

/// The index of the first set bit, counted from the byte at the lowest address.
inline int Lowest(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(x);
  else
    return std::countl_zero(x);
}

/// The first byte in [p, end) for which is(c) holds, or end.  `is` is called
/// with a byte as an unsigned char and, where vectors exist, with 16 of
/// them as Bytes16, and must give the same answer for each lane; write it
/// with == < > | & on its argument and byte constants.
template <typename Pred>
inline const char *FindFirst(const char *p, const char *end, Pred is) {
#if defined(__GNUC__)
  for (; end - p >= 16; p += 16) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    auto lanes = (Bytes16)is(v);
    std::uint64_t half[2];
    std::memcpy(half, &lanes, 16);
    if (half[0] | half[1]) {
      int bit = half[0] ? Lowest(half[0]) : 64 + Lowest(half[1]);
      return p + bit / 8;
    }
  }
#endif
  while (p < end && !is(static_cast<unsigned char>(*p))) ++p;
  return p;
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

}  // namespace zel2c
