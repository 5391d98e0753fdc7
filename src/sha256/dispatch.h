// Choice of the block compression variant for this CPU.
//
// The CPU is examined once, on first use, and the fastest variant it runs is
// kept for the life of the process. Tests and benchmarks can pin the portable
// variant to measure or check it on a CPU that has a faster one.
#ifndef QUENDRAL_SHA256_DISPATCH_H
#define QUENDRAL_SHA256_DISPATCH_H

#include "sha256/compress.h"

namespace quendral {

// The variant that sha256_update and sha256_final use now.
sha256_compress_fn sha256_compressor() noexcept;

// True when this build carries the SHA extensions variant and the CPU can run
// it, whether or not the portable variant is forced.
bool sha256_has_shani() noexcept;

// Forces the portable variant (true) or returns to the best one (false).
// Internal: not exported from the shared library.
void sha256_force_portable(bool on) noexcept;

}  // namespace quendral

#endif  // QUENDRAL_SHA256_DISPATCH_H
