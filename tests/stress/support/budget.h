// Bounds of the stress and fault suites. Every loop runs at most a number of
// rounds and at most a stretch of time; sanitizer builds, which run several
// times slower, do fewer rounds. Runs are seeded, so that a failure can be
// replayed with QUENDRAL_STRESS_SEED.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quendral_stress {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// n rounds in a plain build, n / divisor (at least 1) under the sanitizers.
constexpr int scaled(int n, int divisor = 3) { return kSanitized ? std::max(1, n / divisor) : n; }

// The seed of this run: QUENDRAL_STRESS_SEED when set, else a fixed default.
std::uint64_t stress_seed();

// A point in time after which a loop stops.
class deadline {
 public:
  explicit deadline(std::chrono::milliseconds budget)
      : end_(std::chrono::steady_clock::now() + budget) {}
  bool expired() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace quendral_stress
