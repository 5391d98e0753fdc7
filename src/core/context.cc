#include "core/context.h"

#include <cstdarg>
#include <cstdio>

namespace quendral {

char s_root[kRootCapacity];
int s_ready;
char s_error[kErrorCapacity];
std::uint32_t s_seed;
char s_result[kResultCapacity];
char s_protect[kProtectCapacity];

void set_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_error, sizeof s_error, format, args);
  va_end(args);
}

void clear_error() { s_error[0] = '\0'; }

bool require_ready() {
  if (s_ready) return true;
  set_error("%s", kNotInitialized);
  return false;
}

}  // namespace quendral
