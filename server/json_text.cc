/*
 * Writes text as a quoted JSON string; bytes from 0x80 up pass through unchanged, so the result is
 * valid UTF-8 only if the input is.
 */
#include "json_text.h"

#include <cstdio>

namespace quendral::server {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Where char is signed, such bytes would compare below 0x20 and be escaped.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", u);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace quendral::server
