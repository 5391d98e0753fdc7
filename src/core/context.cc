/*
 * Defines the library's process-wide state and the functions that record and clear its last error;
 * each set_error replaces the message and kind of the one before.
 */
#include "core/context.h"

#include <cstdarg>
#include <cstdio>

namespace quendral {

char s_root[kRootCapacity];
int s_ready;
char s_error[kErrorCapacity];
reg_error_code s_error_code = REG_ERROR_NONE;
std::uint32_t s_seed;
char s_result[kResultCapacity];
char s_protect[kProtectCapacity];

void set_error(reg_error_code kind, const char* format, ...) {
  s_error_code = kind;
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_error, sizeof s_error, format, args);
  va_end(args);
}

void clear_error() {
  s_error[0] = '\0';
  s_error_code = REG_ERROR_NONE;
}

bool require_ready() {
  if (s_ready) return true;
  // Passed as an argument, the text is never read as a format itself.
  set_error(REG_ERROR_INVALID, "%s", kNotInitialized);
  return false;
}

}  // namespace quendral
