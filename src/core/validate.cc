#include "core/validate.h"

#include <cstring>
#include <string_view>

#include <quendral/sha256.h>

namespace quendral {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

namespace {

bool all_hex(std::string_view text) {
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

bool repo_byte_ok(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '/' || c == '\\';
}

// A component that would alias another path: empty (a leading, trailing or
// doubled "/"), "." or the manifests directory of an enclosing repository.
bool component_ok(std::string_view component) {
  return !component.empty() && component != "." && component != "_manifests";
}

}  // namespace

int digest_valid(const char* digest) {
  if (digest == nullptr || std::strncmp(digest, "sha256:", 7) != 0) return 0;
  return hex64_valid(digest + 7);
}

int hex64_valid(const char* hex) {
  if (hex == nullptr) return 0;
  std::string_view text(hex);
  return text.size() == 64 && all_hex(text) ? 1 : 0;
}

int uuid_valid(const char* upload_uuid) {
  if (upload_uuid == nullptr) return 0;
  std::string_view text(upload_uuid);
  if (text.size() != 36) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex_digit(text[i])) return 0;
  }
  return 1;
}

int repo_name_valid(const char* repo_name) {
  if (repo_name == nullptr) return 0;
  std::string_view name(repo_name);
  if (name.empty() || name.size() > 255) return 0;
  for (char c : name)
    if (!repo_byte_ok(static_cast<unsigned char>(c))) return 0;
  if (name.find("..") != std::string_view::npos) return 0;
  for (std::size_t start = 0;;) {
    std::size_t slash = name.find('/', start);
    if (!component_ok(name.substr(start, slash - start))) return 0;
    if (slash == std::string_view::npos) return 1;
    start = slash + 1;
  }
}

int digest_hex_eq(const char* digest, const char* hex) {
  if (!digest_valid(digest)) return 0;
  return std::strcmp(digest + 7, hex) == 0 ? 1 : 0;
}

void sha256_hex(std::string_view bytes, char* out_hex) {
  sha256_ctx ctx;
  std::uint8_t hash[32];
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.data(), bytes.size());
  sha256_final(&ctx, hash);
  bin_to_hex(hash, out_hex);
}

void bin_to_hex(const std::uint8_t* bytes, char* out_hex) {
  for (int i = 0; i < 32; ++i) {
    out_hex[2 * i] = kHexDigits[bytes[i] >> 4];
    out_hex[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  out_hex[64] = '\0';
}

}  // namespace quendral
