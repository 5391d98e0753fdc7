// SHA-256 block compression with the x86 SHA extensions.
//
// This file alone is compiled with -msha -msse4.1; it runs only after the
// dispatcher has seen SHA, SSSE3 and SSE4.1 in cpuid.
//
// sha256rnds2 performs two rounds on the state held as two registers, ABEF
// and CDGH (A in the highest lane), with the two schedule words plus round
// constants in the low half of its third operand. sha256msg1 and sha256msg2
// extend the message schedule four words at a time: msg1 adds sigma0 of the
// words 15 back, the caller adds the words 7 back, msg2 adds sigma1 of the
// words 2 back.
#include <immintrin.h>

#include <utility>

#include "sha256/compress.h"

namespace quendral {
namespace {

struct state_regs {
  __m128i abef;
  __m128i cdgh;
};

// Four rounds, 4*Q to 4*Q+3, and the schedule work interleaved with them.
// m[Q % 4] holds the words of these rounds; the other three hold the words
// of the neighbouring quads, complete or partly extended.
template <int Q>
[[gnu::always_inline]] inline void quad(state_regs& s, __m128i (&m)[4], const std::uint8_t* block,
                                        __m128i byte_swap) noexcept {
  constexpr int cur = Q % 4, next = (Q + 1) % 4, prev = (Q + 3) % 4;
  if constexpr (Q < 4) {
    m[cur] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * Q)), byte_swap);
  }
  const __m128i wk = _mm_add_epi32(
      m[cur], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants.data() + 4 * Q)));
  s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);
  if constexpr (Q >= 3 && Q <= 14) {
    // Words 4*Q+4 .. 4*Q+7: add the words 7 back, then sigma1 of those 2 back.
    const __m128i back7 = _mm_alignr_epi8(m[cur], m[prev], 4);
    m[next] = _mm_sha256msg2_epu32(_mm_add_epi32(m[next], back7), m[cur]);
  }
  s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(wk, 0x0e));
  if constexpr (Q >= 1 && Q <= 12) {
    // Start words 4*Q+12 .. 4*Q+15 from those 16 back and sigma0 of 15 back.
    m[prev] = _mm_sha256msg1_epu32(m[prev], m[cur]);
  }
}

template <std::size_t... Q>
[[gnu::always_inline]] inline void all_quads(state_regs& s, const std::uint8_t* block, __m128i byte_swap,
                                             std::index_sequence<Q...>) noexcept {
  __m128i m[4];
  (quad<static_cast<int>(Q)>(s, m, block, byte_swap), ...);
}

}  // namespace

void sha256_compress_shani(std::span<std::uint32_t, 8> state, std::span<const std::uint8_t> blocks) noexcept {
  // Words are big-endian in the message: reverse the bytes of each lane.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // H0..H7 in memory order to the ABEF / CDGH lane order. Register names
  // list the lanes from the highest to the lowest.
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  state_regs s{_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xf0)};

  for (std::size_t off = 0; off + kSha256BlockSize <= blocks.size(); off += kSha256BlockSize) {
    const state_regs saved = s;
    all_quads(s, blocks.data() + off, byte_swap, std::make_index_sequence<16>{});
    s.abef = _mm_add_epi32(s.abef, saved.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, saved.cdgh);
  }

  // And back to memory order.
  const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace quendral
