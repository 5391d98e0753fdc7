// The digest text of the store. A digest reference is "sha256:" followed by
// the 64 lower-case hex digits of a SHA-256 value; every link file of the
// tree holds exactly one. This unit spells that text, splits it, renders
// raw digests into it and back, and says what a link read may look like.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quendral {

// The one digest algorithm of the store.
inline constexpr std::string_view kDigestPrefix = "sha256:";
// The digits of a digest.
inline constexpr std::size_t kHexLength = 64;
// A digest reference: the prefix and the digits (71 bytes).
inline constexpr std::size_t kDigestLength = kDigestPrefix.size() + kHexLength;
// A link file holds exactly one digest reference and nothing else.
inline constexpr std::size_t kLinkLength = kDigestLength;
// The digits and a NUL.
inline constexpr std::size_t kHexBufferSize = kHexLength + 1;
// A digest reference and a NUL: the size of every out_digest buffer.
inline constexpr std::size_t kDigestBufferSize = kDigestLength + 1;

// Tag links are read into this many bytes: the link and up to 56 bytes after
// it, enough to see that a link holds more than its digest.
inline constexpr std::size_t kLinkReadSize = 128;
// A push that may not move a protected tag reads the tag's link into this
// many bytes.
inline constexpr std::size_t kProtectedLinkReadSize = 160;

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The 32 raw bytes of a SHA-256 value.
using digest_bytes = std::array<std::uint8_t, 32>;

// "0" to "9" and "a" to "f"; upper-case letters are not digits here.
bool is_hex_digit(char c);
// Exactly 64 hex digits.
bool is_hex64(std::string_view text);

// True when text begins with "sha256:".
bool has_digest_prefix(std::string_view text);
// The text after the prefix of a digest reference that begins with it.
std::string_view digest_hex(std::string_view digest);

// Writes the 64 hex digits of 32 bytes and a NUL (65 bytes).
void bin_to_hex(const std::uint8_t* bytes, char* out_hex);
// Parses 64 hex digits; false for any other text.
bool parse_hex64(std::string_view hex, digest_bytes& out);
// Writes the 64 hex digits of the SHA-256 of bytes and a NUL (65 bytes).
void sha256_hex(std::string_view bytes, char* out_hex);

// The digest reference (and the link text) for 64 hex digits,
// NUL-terminated.
struct link_text {
  char data[kDigestBufferSize];
  explicit link_text(std::string_view hex);
  std::string_view view() const { return {data, kLinkLength}; }
};

// Writes "sha256:", hex and a NUL into a buffer of kDigestBufferSize bytes.
void write_digest(std::string_view hex, char* out_digest);

// True when content is exactly a link: a valid digest reference and
// nothing after it.
bool link_valid(std::string_view content);

// True when content begins with "sha256:" followed by hex; bytes after
// those are not looked at.
bool link_points_at(std::string_view content, std::string_view hex);

// The 64 digits when content begins with "sha256:" and 64 hex digits;
// whatever follows them is not looked at.
std::optional<std::string_view> link_hex(std::string_view content);

}  // namespace quendral
