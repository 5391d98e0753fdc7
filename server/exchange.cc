#include "exchange.h"

#include <charconv>
#include <cstring>

namespace quendral::server {

const char* exchange::header(const char* name) const {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

const char* exchange::query(const char* name) const {
  return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
}

std::optional<std::uint64_t> exchange::content_length() const {
  const char* text = header(MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, n);
  if (ec != std::errc() || p != end) return std::nullopt;
  return n;
}

bool exchange::has_body() const {
  if (header(MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) return true;
  auto n = content_length();
  return n && *n > 0;
}

}  // namespace quendral::server
