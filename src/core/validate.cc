/*
 * Judges identifiers by their exact form and answers only true or false. digest_valid checks the
 * prefix and leaves the digits to hex64_valid, and digest_hex_eq runs digest_valid before it
 * compares. repo_name_valid tests length and bytes over the whole name first, then cuts it at each
 * slash and judges the components one at a time.
 */
#include "core/validate.h"

#include <cstring>
#include <string_view>

#include "core/digest_text.h"
#include "core/paths.h"

namespace quendral {

namespace {

bool repo_byte_ok(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '/' || c == '\\';
}

// A component that would alias another path: empty (a leading, trailing or
// doubled "/"), "." or the manifests directory of an enclosing repository.
bool component_ok(std::string_view component) {
  return !component.empty() && component != "." && !is_manifests_dir_name(component);
}

}  // namespace

bool digest_valid(const char* digest) {
  if (digest == nullptr || !has_digest_prefix(digest)) return false;
  return hex64_valid(digest + kDigestPrefix.size());
}

bool hex64_valid(const char* hex) {
  if (hex == nullptr) return false;
  return is_hex64(hex);
}

bool uuid_valid(const char* upload_uuid) {
  if (upload_uuid == nullptr) return false;
  std::string_view text(upload_uuid);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The four dash places leave 32 of the 36 bytes for digits; a dash anywhere else fails the
    // digit test.
    if (dash ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

bool repo_name_valid(const char* repo_name) {
  if (repo_name == nullptr) return false;
  std::string_view name(repo_name);
  if (name.empty() || name.size() > 255) return false;
  for (char c : name)
    if (!repo_byte_ok(static_cast<unsigned char>(c))) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    std::size_t slash = name.find('/', start);
    // For "a/b" the first pass takes "a"; the second finds no slash and asks for npos - 2 bytes,
    // which substr cuts down to "b".
    if (!component_ok(name.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool digest_hex_eq(const char* digest, const char* hex) {
  if (!digest_valid(digest)) return false;
  return std::strcmp(digest + kDigestPrefix.size(), hex) == 0;
}

}  // namespace quendral
