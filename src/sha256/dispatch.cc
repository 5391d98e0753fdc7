/*
 * Chooses the SHA-256 block compression for the running processor. The processor is examined once,
 * the first usable entry of an ordered table is remembered, and later calls return that pointer. A
 * separate flag overrides the choice with the portable variant without disturbing the remembered
 * one.
 */
#include "sha256/dispatch.h"

#if defined(QUENDRAL_SHA256_SHANI)
#include <cpuid.h>
#endif

namespace quendral {
namespace {

struct cpu_features {
  bool shani = false;
};

#if defined(QUENDRAL_SHA256_SHANI)
cpu_features detect_cpu() noexcept {
  cpu_features found;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Zero means the processor lacks this cpuid leaf; the features then stay false and the portable
  // variant is chosen.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return found;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  // Overwrites all four registers, so the leaf 1 bits must be taken out of ecx before it.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return found;
  found.shani = ssse3 && sse41 && (ebx & bit_SHA) != 0;
  return found;
}
#else
cpu_features detect_cpu() noexcept { return {}; }
#endif

const cpu_features& cpu() noexcept {
  static const cpu_features s_cpu = detect_cpu();
  return s_cpu;
}

struct variant {
  bool (*runs)(const cpu_features&) noexcept;
  sha256_compress_fn compress;
};

// Best first; the portable variant runs everywhere and closes the list.
constexpr variant kVariants[] = {
#if defined(QUENDRAL_SHA256_SHANI)
    {[](const cpu_features& f) noexcept { return f.shani; }, sha256_compress_shani},
#endif
    {[](const cpu_features&) noexcept { return true; }, sha256_compress_portable},
};

// The first match wins, so a new variant must stand before the portable entry to be reached.
sha256_compress_fn pick_best() noexcept {
  for (const variant& v : kVariants) {
    if (v.runs(cpu())) return v.compress;
  }
  return sha256_compress_portable;
}

bool s_force_portable = false;

}  // namespace

sha256_compress_fn sha256_compressor() noexcept {
  static const sha256_compress_fn s_best = pick_best();
  // The flag is read on each call, so a change affects the next request for a compressor, not
  // pointers already handed out.
  return s_force_portable ? sha256_compress_portable : s_best;
}

// Tells what the processor offers, even while the portable variant is forced.
bool sha256_has_shani() noexcept { return cpu().shani; }

void sha256_force_portable(bool on) noexcept { s_force_portable = on; }

}  // namespace quendral
