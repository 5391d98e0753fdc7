#include "core/validate.h"

#include <cstring>
#include <string_view>

#include "core/digest_text.h"

namespace quendral {

namespace {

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
  if (digest == nullptr || !has_digest_prefix(digest)) return 0;
  return hex64_valid(digest + kDigestPrefix.size());
}

int hex64_valid(const char* hex) {
  if (hex == nullptr) return 0;
  return is_hex64(hex) ? 1 : 0;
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
  return std::strcmp(digest + kDigestPrefix.size(), hex) == 0 ? 1 : 0;
}

}  // namespace quendral
