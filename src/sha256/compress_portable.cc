// SHA-256 block compression in plain C++ (FIPS 180-4, section 6.2.2).
//
// The 64 rounds are unrolled at compile time. The eight working variables
// are not shifted after each round; instead round R reads them at indices
// rotated by R, so that every access is a constant index and the compiler
// keeps all of them in registers. The message schedule is a 16-word window
// that is extended in place as the rounds consume it.
#include <algorithm>
#include <bit>
#include <utility>

#include "sha256/compress.h"

namespace quendral {
namespace {

using std::uint32_t;

// The sigma functions with the rotations nested, which needs fewer register
// copies than three independent rotations on instruction sets whose rotate
// overwrites its operand.
constexpr uint32_t big_sigma0(uint32_t x) noexcept {
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 9), 11), 2);
}
constexpr uint32_t big_sigma1(uint32_t x) noexcept {
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 14), 5), 6);
}
constexpr uint32_t small_sigma0(uint32_t x) noexcept {
  return std::rotr(x ^ std::rotr(x, 11), 7) ^ (x >> 3);
}
constexpr uint32_t small_sigma1(uint32_t x) noexcept {
  return std::rotr(x ^ std::rotr(x, 2), 17) ^ (x >> 10);
}
constexpr uint32_t choose(uint32_t e, uint32_t f, uint32_t g) noexcept {
  return ((f ^ g) & e) ^ g;
}

uint32_t load_be32(const std::uint8_t* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

using working_vars = std::array<uint32_t, 8>;
using schedule = std::array<uint32_t, 16>;

// Working variable a..h (letter 0..7) as seen by round R.
template <int R, int Letter>
constexpr int var() noexcept {
  return (Letter - R % 8 + 8) % 8;
}

// Maj(a, b, c) is computed as ((a ^ b) & (b ^ c)) ^ b; the b ^ c of one
// round is the a ^ b of the round before, so each round hands its a ^ b on.
template <int R>
[[gnu::always_inline]] inline void round(working_vars& v, schedule& w, uint32_t& b_xor_c,
                                         const std::uint8_t* block) noexcept {
  if constexpr (R < 16) {
    w[R] = load_be32(block + 4 * R);
  } else {
    w[R % 16] += small_sigma1(w[(R - 2) % 16]) + w[(R - 7) % 16] + small_sigma0(w[(R - 15) % 16]);
  }
  const uint32_t a = v[var<R, 0>()], b = v[var<R, 1>()];
  const uint32_t e = v[var<R, 4>()], f = v[var<R, 5>()], g = v[var<R, 6>()];
  const uint32_t t1 = v[var<R, 7>()] + kSha256RoundConstants[R] + w[R % 16] + big_sigma1(e) + choose(e, f, g);
  const uint32_t a_xor_b = a ^ b;
  const uint32_t t2 = big_sigma0(a) + ((a_xor_b & b_xor_c) ^ b);
  b_xor_c = a_xor_b;
  v[var<R, 3>()] += t1;
  v[var<R, 7>()] = t1 + t2;
}

template <std::size_t... R>
[[gnu::always_inline]] inline void all_rounds(working_vars& v, schedule& w, const std::uint8_t* block,
                                              std::index_sequence<R...>) noexcept {
  uint32_t b_xor_c = v[1] ^ v[2];
  (round<static_cast<int>(R)>(v, w, b_xor_c, block), ...);
}

}  // namespace

void sha256_compress_portable(std::span<uint32_t, 8> state, std::span<const std::uint8_t> blocks) noexcept {
  working_vars h;
  std::copy(state.begin(), state.end(), h.begin());
  for (std::size_t off = 0; off + kSha256BlockSize <= blocks.size(); off += kSha256BlockSize) {
    working_vars v = h;
    schedule w;
    all_rounds(v, w, blocks.data() + off, std::make_index_sequence<64>{});
    for (std::size_t i = 0; i < 8; ++i) h[i] += v[i];
  }
  std::copy(h.begin(), h.end(), state.begin());
}

}  // namespace quendral
