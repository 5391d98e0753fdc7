/*
 * Turns the text of two kinds of range header into byte positions whose last byte is inclusive.
 * The download parser answers text it can't read with the default result, whole, so the blob is
 * still served, while the chunk parser returns nothing. Both read numbers through one strict
 * decimal reader and keep no state.
 */
#include "byte_range.h"

#include <charconv>

namespace quendral::server {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  // Nineteen digits fit in 64 bits, so no accepted length can overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end check refuses trailing text such as 12x.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

namespace {

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_bytes_unit(std::string_view unit) {
  constexpr std::string_view kBytes = "bytes";
  if (unit.size() != kBytes.size()) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter, so Bytes matches too.
  for (std::size_t i = 0; i < unit.size(); ++i)
    if ((unit[i] | 0x20) != kBytes[i]) return false;
  return true;
}

}  // namespace

range_request parse_byte_range(std::string_view header, std::uint64_t size) {
  range_request whole;
  std::size_t equals = header.find('=');
  if (equals == std::string_view::npos || !is_bytes_unit(trim_spaces(header.substr(0, equals))))
    return whole;
  std::string_view wanted = trim_spaces(header.substr(equals + 1));
  if (wanted.find(',') != std::string_view::npos) return whole;
  std::size_t dash = wanted.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = wanted.substr(0, dash), b = wanted.substr(dash + 1);
  const range_request unsatisfiable{range_kind::unsatisfiable, {}};
  if (a.empty()) {  // the last N bytes
    auto n = number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return unsatisfiable;
    // For a size of 100, -30 gives 70 to 99, and -500 is clipped to 0 to 99.
    std::uint64_t count = *n < size ? *n : size;
    return {range_kind::part, {size - count, size - 1}};
  }
  auto first = number(a);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = number(b);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return unsatisfiable;
  // A size of zero has already returned above, so size - 1 can't wrap. With size 100, 90-200
  // becomes 90 to 99.
  std::uint64_t end = last && *last < size ? *last : size - 1;
  return {range_kind::part, {*first, end}};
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
