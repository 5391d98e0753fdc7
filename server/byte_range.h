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

// "bytes=A-B", "bytes=A-" or "bytes=-N" within a blob of size bytes; nothing
// when the header is malformed, reversed, names several ranges or lies
// outside the blob.
std::optional<byte_range> parse_byte_range(std::string_view header, std::uint64_t size);

// "A-B" of a Content-Range on an upload chunk (an optional "bytes " or
// "bytes=" before it); nothing when malformed or reversed.
std::optional<byte_range> parse_chunk_range(std::string_view header);

}  // namespace quendral::server
