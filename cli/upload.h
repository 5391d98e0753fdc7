// Pushing bytes into the blob store through the upload operations, in
// chunks, so that memory stays constant whatever the blob's size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quendral::cli {

inline constexpr std::size_t kChunkBytes = 1 << 20;

// Called after each chunk with the number of bytes sent so far.
using upload_progress = std::function<void(std::int64_t sent)>;

// Uploads everything read from fd (named what in messages) and returns the
// stored blob's digest. With expected, the bytes must hash to that digest;
// otherwise the upload is discarded and the call fails.
std::string upload_stream(int fd, const std::string& what,
                          const std::optional<std::string>& expected,
                          const upload_progress& progress);

// "sha256:" and the lower-case hex of a 32-byte hash.
std::string digest_text(const std::uint8_t (&hash)[32]);
// The digest of bytes in memory.
std::string digest_of_bytes(std::string_view bytes);

}  // namespace quendral::cli
