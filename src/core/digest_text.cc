/*
 * Converts SHA-256 hashes between raw bytes, hex digits and prefixed digest text, and reads that
 * text back from link content. bin_to_hex and write_digest build the text, while digest_hex cuts
 * the prefix off unchecked, so the link functions test length and prefix before they call it.
 */
#include "core/digest_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <quendral/sha256.h>

// Callers of the C interface size their buffers by the public constants, while write_digest is
// bounded by the internal ones, so the two must agree.
static_assert(quendral::kDigestLength == REG_DIGEST_LENGTH);
static_assert(quendral::kDigestBufferSize == REG_DIGEST_SIZE);

namespace quendral {

namespace {

// The value of each hex digit; 0xff for every other byte. A table, so that
// the cost of parsing does not depend on which digits a digest holds.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xff);
  for (int i = 0; i < 16; ++i)
    table[static_cast<unsigned char>(kHexDigits[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

}  // namespace

// Upper-case digits are refused, so a hash has one accepted spelling only.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_hex64(std::string_view text) {
  return text.size() == kHexLength && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool has_digest_prefix(std::string_view text) { return text.starts_with(kDigestPrefix); }

// The text must be at least as long as the prefix, otherwise substr throws.
std::string_view digest_hex(std::string_view digest) {
  return digest.substr(kDigestPrefix.size());
}

void bin_to_hex(const std::uint8_t* bytes, char* out_hex) {
  for (std::size_t i = 0; i < kHexLength / 2; ++i) {
    out_hex[2 * i] = kHexDigits[bytes[i] >> 4];
    out_hex[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  out_hex[kHexLength] = '\0';
}

bool parse_hex64(std::string_view hex, digest_bytes& out) {
  if (hex.size() != kHexLength) return false;
  unsigned bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned hi = kHexValue[static_cast<unsigned char>(hex[2 * i])];
    unsigned lo = kHexValue[static_cast<unsigned char>(hex[2 * i + 1])];
    // Valid digits are at most 15, and or-ing them never exceeds 15; one 0xff lifts bad to 255 for
    // good. The loop therefore runs to its end on bad input too, and out is overwritten even when
    // the result is false.
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bad < 16;
}

void sha256_hex(std::string_view bytes, char* out_hex) {
  sha256_ctx ctx;
  digest_bytes hash;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.data(), bytes.size());
  sha256_final(&ctx, hash.data());
  bin_to_hex(hash.data(), out_hex);
}

link_text::link_text(std::string_view hex) { write_digest(hex, data); }

void write_digest(std::string_view hex, char* out_digest) {
  // The precisions bound both views, which need not end in a NUL.
  std::snprintf(out_digest, kDigestBufferSize, "%.*s%.*s",
                static_cast<int>(kDigestPrefix.size()), kDigestPrefix.data(),
                static_cast<int>(hex.size()), hex.data());
}

bool link_valid(std::string_view content) {
  return content.size() == kLinkLength && has_digest_prefix(content) &&
         is_hex64(digest_hex(content));
}

// Unlike link_valid, accepts bytes after the digest, such as a line end, and compares only the
// first 64 hex digits.
bool link_points_at(std::string_view content, std::string_view hex) {
  return content.size() >= kLinkLength && has_digest_prefix(content) &&
         digest_hex(content).substr(0, kHexLength) == hex;
}

std::optional<std::string_view> link_hex(std::string_view content) {
  if (content.size() < kLinkLength || !has_digest_prefix(content)) return std::nullopt;
  std::string_view hex = digest_hex(content).substr(0, kHexLength);
  // The view returned points into content and is valid only as long as that is.
  if (!is_hex64(hex)) return std::nullopt;
  return hex;
}

}  // namespace quendral

using namespace quendral;

REG_EXPORT void sha256_digest_text(const uint8_t hash[32], char out_digest[REG_DIGEST_SIZE]) {
  if (hash == nullptr || out_digest == nullptr) return;
  char hex[kHexBufferSize];
  bin_to_hex(hash, hex);
  write_digest({hex, kHexLength}, out_digest);
}
