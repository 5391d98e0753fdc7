/*
 * Picks the seed of a stress run from the environment, with a fixed fallback.
 */
#include "stress/support/budget.h"

#include <cstdlib>

namespace quendral_stress {

std::uint64_t stress_seed() {
  // An empty variable counts as unset; base 0 accepts decimal, 0x-prefixed and octal text.
  if (const char* text = std::getenv("QUENDRAL_STRESS_SEED"); text != nullptr && *text != '\0')
    return std::strtoull(text, nullptr, 0);
  return 0x5eed2026;
}

}  // namespace quendral_stress
