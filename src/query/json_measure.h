// Counts the bytes that a json_writer would write for the same calls, so
// that a document can be sized before anything is written: a call that
// fails because its document does not fit leaves the result buffer as it
// was.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "core/json.h"

namespace quendral {

class json_measure {
 public:
  json_measure& raw(std::string_view text) {
    size_ += text.size();
    return *this;
  }
  json_measure& printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) size_ += static_cast<std::size_t>(n);
    return *this;
  }
  json_measure& str(std::string_view text) {
    size_ += json_escaped_length(text) + 2;
    return *this;
  }
  json_measure& comma_if(bool needed) {
    size_ += needed ? 1 : 0;
    return *this;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

}  // namespace quendral
