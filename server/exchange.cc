/*
 * Answers questions about a request from one of two sources: the values given with an in-process
 * request, or the daemon's connection. The header and query lookups choose the source, and the
 * length and body checks build on them. The client address needs a connection.
 */
#include "exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <strings.h>

namespace quendral::server {

namespace {

const char* find(const std::vector<std::pair<std::string, std::string>>& values, const char* name,
                 bool any_case) {
  for (const auto& [key, value] : values) {
    // The first match wins, and the pointer lasts only as long as the stored string it points
    // into.
    if (any_case ? strcasecmp(key.c_str(), name) == 0 : key == name) return value.c_str();
  }
  return nullptr;
}

}  // namespace

const char* exchange::header(const char* name) const {
  if (values != nullptr) return find(values->headers, name, true);
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

const char* exchange::query(const char* name) const {
  if (values != nullptr) return find(values->query, name, false);
  return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
}

std::optional<std::uint64_t> exchange::content_length() const {
  const char* text = header(MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, n);
  // Trailing text, as in 12x, or a number beyond 64 bits counts as no length at all.
  if (ec != std::errc() || p != end) return std::nullopt;
  return n;
}

bool exchange::has_body() const {
  // A chunked body announces no length, so this header alone is enough.
  if (header(MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) return true;
  auto n = content_length();
  return n && *n > 0;
}

std::string exchange::client_address() const {
  if (connection == nullptr) return {};
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  // Room for the longest address of either family; any other family leaves the text empty.
  char text[INET6_ADDRSTRLEN] = "";
  const sockaddr* a = info->client_addr;
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace quendral::server
