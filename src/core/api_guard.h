// The C face. Every exported function is a one-line REG_EXPORT definition
// whose body runs the operation behind it through api_guard, so that no C++
// exception crosses the C interface: an allocation failure becomes the
// operation's "out of memory" failure. The SHA-256 routines alone call
// their bodies directly: they use no part of the context and cannot throw.
#pragma once

#include <new>
#include <utility>

#include "core/context.h"

namespace quendral {

template <class Result, class Body>
Result api_guard(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    set_error(REG_ERROR_NO_MEMORY, "out of memory");
  } catch (...) {
    set_error(REG_ERROR_STORAGE, "internal error");
  }
  return failure;
}

template <class Body>
void api_guard_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    set_error(REG_ERROR_NO_MEMORY, "out of memory");
  } catch (...) {
    set_error(REG_ERROR_STORAGE, "internal error");
  }
}

}  // namespace quendral
