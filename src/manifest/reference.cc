#include "manifest/reference.h"

#include <cstdio>

#include "core/validate.h"

namespace quendral {

bool is_digest_reference(std::string_view reference) {
  return reference.starts_with(kDigestPrefix);
}

bool tag_storable(std::string_view tag) {
  return !tag.empty() && tag.size() <= kTagMax && tag != "." && tag != ".." &&
         tag.find('/') == std::string_view::npos;
}

link_text::link_text(std::string_view hex) {
  std::snprintf(data, sizeof data, "%.*s%.*s", static_cast<int>(kDigestPrefix.size()),
                kDigestPrefix.data(), static_cast<int>(hex.size()), hex.data());
}

bool link_valid(std::string_view content) {
  if (content.size() != kLinkLength) return false;
  char text[kLinkLength + 1];
  content.copy(text, kLinkLength);
  text[kLinkLength] = '\0';
  return digest_valid(text) == 1;
}

bool link_points_at(std::string_view content, std::string_view hex) {
  return content.size() >= kLinkLength && content.starts_with(kDigestPrefix) &&
         content.substr(kDigestPrefix.size(), 64) == hex;
}

}  // namespace quendral
