/*
 * Hashes memory or a file with the library's SHA-256 and formats both results through one helper,
 * so they compare as plain strings.
 */
#include "digest.h"

#include <quendral/sha256.h>

#include <cstdint>

namespace powercut {
namespace {

std::string reference(const std::uint8_t (&hash)[32]) {
  char text[REG_DIGEST_SIZE];
  sha256_digest_text(hash, text);
  return text;
}

}  // namespace

std::string digest_of(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.data(), bytes.size());
  std::uint8_t hash[32];
  sha256_final(&ctx, hash);
  return reference(hash);
}

std::optional<std::string> digest_of_file(const std::string& path) {
  std::uint8_t hash[32];
  // An empty optional compares unequal to any digest string.
  if (sha256_file(path.c_str(), hash) != 0) return std::nullopt;
  return reference(hash);
}

}  // namespace powercut
