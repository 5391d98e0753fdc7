// The Range header of a blob GET: one range of bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quendral::server {

struct byte_range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// What a Range header asks of a blob of a given size (RFC 9110 14.2):
// - whole: the header is ignored and the whole blob sent, for a unit other
//   than bytes, a range that is not well-formed (a last byte before the
//   first included), or several ranges;
// - part: the one range of bytes to send, clipped to the blob;
// - unsatisfiable: a range that begins past the end, or asks for the last
//   0 bytes: answered 416.
enum class range_kind { whole, part, unsatisfiable };

struct range_request {
  range_kind kind = range_kind::whole;
  byte_range range;
};

range_request parse_byte_range(std::string_view header, std::uint64_t size);

// "A-B" of a Content-Range on an upload chunk (an optional "bytes " or
// "bytes=" before it); nothing when malformed or reversed.
std::optional<byte_range> parse_chunk_range(std::string_view header);

}  // namespace quendral::server
