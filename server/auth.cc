#include "auth.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quendral::server {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64, padding optional; nothing on any other character.
std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 == 0) {
    for (int i = 0; i < 2 && !in.empty() && in.back() == '='; ++i) in.remove_suffix(1);
  }
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

}  // namespace

std::optional<basic_credentials> parse_basic_authorization(std::string_view header) {
  std::size_t space = header.find(' ');
  if (space == std::string_view::npos || !iequals(header.substr(0, space), "basic"))
    return std::nullopt;
  std::string_view token = header.substr(space + 1);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  auto decoded = base64_decode(token);
  if (!decoded) return std::nullopt;
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return basic_credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

authenticator::authenticator(htpasswd_file users, bool anonymous_pull)
    : users_(std::move(users)), anonymous_pull_(anonymous_pull) {}

std::optional<std::string> authenticator::authorize(auth_need what, const char* authorization) {
  if (!users_) return std::string();
  basic_credentials given;
  if (authorization != nullptr) {
    auto parsed = parse_basic_authorization(authorization);
    if (!parsed) return std::nullopt;
    given = std::move(*parsed);
  }
  if (given.user.empty() && given.password.empty()) {
    if (what == auth_need::pull && anonymous_pull_) return std::string();
    return std::nullopt;
  }
  if (!users_->verify(given.user, given.password)) return std::nullopt;
  return std::move(given.user);
}

}  // namespace quendral::server
