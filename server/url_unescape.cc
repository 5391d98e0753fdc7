/*
 * Rewrites the string in place in a single pass, which works because an escape's three characters
 * shrink to one: "%2541" ends as "%41".
 */
#include "url_unescape.h"

namespace quendral::server {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t unescape_url(void*, MHD_Connection*, char* s) {
  char* out = s;
  for (const char* in = s; *in != '\0'; ++out) {
    int high = in[0] == '%' ? hex_value(in[1]) : -1;
    // in[2] is read only after in[1] proved a hex digit, so never past the terminator.
    int low = high >= 0 ? hex_value(in[2]) : -1;
    if (low >= 0 && (high | low) != 0) {
      *out = static_cast<char>(high * 16 + low);
      in += 3;
    } else {
      *out = *in++;
    }
  }
  *out = '\0';
  return static_cast<std::size_t>(out - s);
}

}  // namespace quendral::server
