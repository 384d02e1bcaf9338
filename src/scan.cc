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

}  // namespace zel2c
