// Keeps C++ exceptions from crossing the C interface: every exported
// function runs its body through api_guard, which turns an allocation
// failure into the operation's "out of memory" failure.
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
    set_error("out of memory");
  } catch (...) {
    set_error("internal error");
  }
  return failure;
}

template <class Body>
void api_guard_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    set_error("out of memory");
  } catch (...) {
    set_error("internal error");
  }
}

}  // namespace quendral
