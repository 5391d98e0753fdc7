#include "byte_range.h"

#include <charconv>

namespace quendral::server {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<byte_range> parse_byte_range(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view wanted = header.substr(6);
  std::size_t dash = wanted.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = wanted.substr(0, dash), b = wanted.substr(dash + 1);
  if (a.empty()) {  // the last N bytes
    auto n = number(b);
    if (!n || *n == 0 || size == 0) return std::nullopt;
    std::uint64_t count = *n < size ? *n : size;
    return byte_range{size - count, size - 1};
  }
  auto first = number(a);
  if (!first || *first >= size) return std::nullopt;
  if (b.empty()) return byte_range{*first, size - 1};
  auto last = number(b);
  if (!last || *last < *first) return std::nullopt;
  return byte_range{*first, *last < size ? *last : size - 1};
}

std::optional<byte_range> parse_chunk_range(std::string_view header) {
  if (header.starts_with("bytes=") || header.starts_with("bytes ")) header.remove_prefix(6);
  std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = number(header.substr(0, dash));
  auto last = number(header.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return byte_range{*first, *last};
}

}  // namespace quendral::server
