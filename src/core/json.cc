#include "core/json.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/context.h"

namespace quendral {

namespace {

// The escape of one byte, or an empty view when the byte stands for itself.
std::string_view escape_of(unsigned char c, char (&scratch)[8]) {
  switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
  }
  if (c < 0x20) {
    std::snprintf(scratch, sizeof scratch, "\\u%04x", c);
    return {scratch, 6};
  }
  return {};
}

}  // namespace

int json_escape_append(char* out, std::uint64_t out_size, const char* text) {
  if (text == nullptr || text[0] == '\0' || out_size <= 8) {
    if (out_size != 0) out[0] = '\0';
    return 0;
  }
  std::uint64_t written = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    char scratch[8];
    std::string_view esc = escape_of(static_cast<unsigned char>(*p), scratch);
    if (esc.empty()) {
      out[written++] = *p;
    } else {
      std::memcpy(out + written, esc.data(), esc.size());
      written += esc.size();
    }
    if (written + 8 >= out_size) break;
  }
  out[written] = '\0';
  return static_cast<int>(written);
}

std::size_t json_escaped_length(std::string_view text) {
  std::size_t len = 0;
  for (char c : text) {
    char scratch[8];
    std::string_view esc = escape_of(static_cast<unsigned char>(c), scratch);
    len += esc.empty() ? 1 : esc.size();
  }
  return len;
}

void sort_str(std::span<std::string> names) {
  // std::string compares its bytes as unsigned values, a prefix first.
  std::stable_sort(names.begin(), names.end());
}

json_writer::json_writer() : json_writer(s_result, kResultCapacity) {}

json_writer::json_writer(char* buf, std::size_t capacity) : buf_(buf), capacity_(capacity) {
  buf_[0] = '\0';
}

json_writer& json_writer::raw(std::string_view text) {
  if (!ok_) return *this;
  if (text.size() > room()) {
    ok_ = false;
    return *this;
  }
  std::memcpy(buf_ + pos_, text.data(), text.size());
  pos_ += text.size();
  buf_[pos_] = '\0';
  return *this;
}

json_writer& json_writer::printf(const char* format, ...) {
  if (!ok_) return *this;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf_ + pos_, capacity_ - pos_, format, args);
  va_end(args);
  if (n < 0 || static_cast<std::size_t>(n) > room()) {
    ok_ = false;
    buf_[pos_] = '\0';
    return *this;
  }
  pos_ += static_cast<std::size_t>(n);
  return *this;
}

json_writer& json_writer::str(std::string_view text) {
  if (!ok_) return *this;
  if (json_escaped_length(text) + 2 > room()) {
    ok_ = false;
    return *this;
  }
  buf_[pos_++] = '"';
  for (char c : text) {
    char scratch[8];
    std::string_view esc = escape_of(static_cast<unsigned char>(c), scratch);
    if (esc.empty()) {
      buf_[pos_++] = c;
    } else {
      std::memcpy(buf_ + pos_, esc.data(), esc.size());
      pos_ += esc.size();
    }
  }
  buf_[pos_++] = '"';
  buf_[pos_] = '\0';
  return *this;
}

json_writer& json_writer::comma_if(bool needed) { return needed ? raw(",") : *this; }

void json_writer::truncate(std::size_t pos) {
  if (pos > pos_) return;
  pos_ = pos;
  buf_[pos_] = '\0';
  ok_ = true;
}

}  // namespace quendral
