/*
 * Decides whether a request's header fields leave the length of its body in doubt. framing_problem
 * has libmicrohttpd pass the headers to visit, which counts Transfer-Encoding fields and hands
 * Content-Length values to note_length. Both write to one framing_headers on the caller's stack,
 * and the message is chosen from it once the iteration is over.
 */
#include "framing.h"

#include <strings.h>

#include <string_view>

namespace quendral::server {

namespace {

struct framing_headers {
  int transfer_encodings = 0;
  bool lengths_disagree = false;
  bool length_malformed = false;
  std::string length;  // the first value
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each Content-Length field may hold a list ("5, 5"); every element must be
// the same number.
void note_length(framing_headers& f, std::string_view value) {
  // "5, 5" yields "5" twice and passes; "5," ends in an empty element and is malformed. Elements
  // are compared as text, so "5" and "05" disagree.
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view one = trimmed(value.substr(0, comma));
    if (one.empty() || one.find_first_not_of("0123456789") != std::string_view::npos)
      f.length_malformed = true;
    else if (f.length.empty())
      f.length = one;
    else if (f.length != one)
      f.lengths_disagree = true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

MHD_Result visit(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& f = *static_cast<framing_headers*>(cls);
  // MHD_YES keeps the iteration going; MHD_NO would end it and leave later fields unseen.
  if (key == nullptr || value == nullptr) return MHD_YES;
  if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) ++f.transfer_encodings;
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) note_length(f, value);
  return MHD_YES;
}

}  // namespace

std::string framing_problem(MHD_Connection* connection) {
  framing_headers f;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &visit, &f);
  // A malformed element is never stored in length, so the flag is needed to count the field as
  // present.
  bool has_length = !f.length.empty() || f.length_malformed;
  if (f.transfer_encodings > 0 && has_length)
    return "a request may not carry both Transfer-Encoding and Content-Length";
  if (f.length_malformed) return "malformed Content-Length";
  if (f.lengths_disagree) return "conflicting Content-Length values";
  return {};
}

}  // namespace quendral::server
