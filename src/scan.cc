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
  // The sum of the lanes of acc, each at most 255.
  auto sum = [](Bytes16 acc) {
#if defined(__SSE2__)
    typedef char Chars16 __attribute__((vector_size(16)));
    typedef long long Longs2 __attribute__((vector_size(16)));
    const Longs2 halves = __builtin_ia32_psadbw128((Chars16)acc, Chars16{});
    return static_cast<std::size_t>(halves[0] + halves[1]);
#else
    std::uint64_t half[2];
    std::memcpy(half, &acc, 16);
    std::size_t total = 0;
    for (std::uint64_t x : half) {  // the sum of the 8 lanes of each half
      x = (x & 0x00ff00ff00ff00ffu) + ((x >> 8) & 0x00ff00ff00ff00ffu);
      total += static_cast<std::size_t>((x * 0x0001000100010001u) >> 48);
    }
    return total;
#endif
  };
  // The lanes of the last, partial block that count: the 16 bytes from
  // kFirst + 16 - left hold left bytes of all ones.
  static constexpr unsigned char kFirst[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  for (;;) {
    // A lane counts at most 255 matches before the lanes are summed; a run
    // between two macros is summed once, with its last block.
    Bytes16 acc{};
    for (int k = 0; k < 254 && end - p >= 16; ++k, p += 16) {
      Bytes16 v;
      std::memcpy(&v, p, 16);
      acc -= (Bytes16)(v == want);
    }
    if (end - p >= 16) {
      n += sum(acc);
      continue;
    }
    // The rest, and bytes after it that are not counted.
    Bytes16 v, lanes;
    std::memcpy(&v, p, 16);
    std::memcpy(&lanes, kFirst + 16 - (end - p), 16);
    acc -= (Bytes16)(v == want) & lanes;
    return n + sum(acc);
  }
#endif
  for (; p < end; ++p) n += *p == c;
  return n;
}

ScriptClasses ClassifyScriptScalar(const char *p) {
  ScriptClasses m{};
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    m.stops |= std::uint64_t{kScriptStop[c]} << i;
    m.text |= std::uint64_t{!kBlankByte[c]} << i;
  }
  return m;
}

}  // namespace zel2c
