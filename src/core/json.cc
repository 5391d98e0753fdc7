#include "core/json.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/context.h"

namespace quendral {

namespace {

constexpr std::string_view kReplacement = "\\ufffd";

// Length of the well-formed UTF-8 sequence at the start of text (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), or 0 when its
// first byte does not begin one.
std::size_t utf8_sequence_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t len = lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
  if (len == 0 || text.size() < len) return 0;
  unsigned char second = byte(1);
  unsigned char low = 0x80, high = 0xbf;
  if (lead == 0xe0) low = 0xa0;
  if (lead == 0xed) high = 0x9f;
  if (lead == 0xf0) low = 0x90;
  if (lead == 0xf4) high = 0x8f;
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if ((byte(i) & 0xc0) != 0x80) return 0;
  return len;
}

// The text written for the character at the start of text, and how many
// bytes of text it stands for. Control bytes, the quote and the backslash
// are escaped; a well-formed UTF-8 sequence is copied whole; a byte that
// begins no such sequence becomes U+FFFD, so that every document stays
// valid JSON whatever bytes a name holds.
struct escaped_char {
  std::string_view text;
  std::size_t consumed;
};

escaped_char escape_next(std::string_view text, char (&scratch)[8]) {
  auto c = static_cast<unsigned char>(text[0]);
  switch (c) {
    case '\b':
      return {"\\b", 1};
    case '\t':
      return {"\\t", 1};
    case '\n':
      return {"\\n", 1};
    case '\f':
      return {"\\f", 1};
    case '\r':
      return {"\\r", 1};
    case '"':
      return {"\\\"", 1};
    case '\\':
      return {"\\\\", 1};
    default:
      break;
  }
  if (c < 0x20) {
    std::snprintf(scratch, sizeof scratch, "\\u%04x", c);
    return {{scratch, 6}, 1};
  }
  if (c < 0x80) return {text.substr(0, 1), 1};
  std::size_t len = utf8_sequence_length(text);
  if (len == 0) return {kReplacement, 1};
  return {text.substr(0, len), len};
}

}  // namespace

int json_escape_append(char* out, std::uint64_t out_size, const char* text) {
  if (text == nullptr || text[0] == '\0' || out_size <= 8) {
    if (out_size != 0) out[0] = '\0';
    return 0;
  }
  // Goes on while the bytes written plus 8 stay below the room, so the
  // longest escape and the NUL always fit; a cut falls between characters.
  std::string_view rest(text);
  std::uint64_t written = 0;
  while (!rest.empty()) {
    char scratch[8];
    escaped_char next = escape_next(rest, scratch);
    std::memcpy(out + written, next.text.data(), next.text.size());
    written += next.text.size();
    rest.remove_prefix(next.consumed);
    if (written + 8 >= out_size) break;
  }
  out[written] = '\0';
  return static_cast<int>(written);
}

std::size_t json_escaped_length(std::string_view text) {
  std::size_t len = 0;
  while (!text.empty()) {
    char scratch[8];
    escaped_char next = escape_next(text, scratch);
    len += next.text.size();
    text.remove_prefix(next.consumed);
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
  while (!text.empty()) {
    char scratch[8];
    escaped_char next = escape_next(text, scratch);
    std::memcpy(buf_ + pos_, next.text.data(), next.text.size());
    pos_ += next.text.size();
    text.remove_prefix(next.consumed);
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
