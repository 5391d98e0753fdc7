// References name a manifest within one repository: a reference that begins
// with "sha256:" is a digest reference, any other is a tag, the whole text
// being the tag's name. Tags and manifests point at each other through link
// files holding "sha256:" and the 64 hex digits of the manifest's digest.
#pragma once

#include <string_view>

namespace quendral {

inline constexpr std::string_view kDigestPrefix = "sha256:";
inline constexpr std::size_t kLinkLength = 71;
// 64 hex digits and a NUL.
inline constexpr std::size_t kHexBufferSize = 65;

bool is_digest_reference(std::string_view reference);

// A tag forms exactly one directory below the tags directory, so it must be
// non-empty, hold no "/", be neither "." nor "..", and fit one directory
// name (255 bytes).
inline constexpr std::size_t kTagMax = 255;
bool tag_storable(std::string_view tag);

// The 71-byte link text for a 64-hex digest, NUL-terminated.
struct link_text {
  char data[80];
  explicit link_text(std::string_view hex);
  std::string_view view() const { return {data, kLinkLength}; }
};

// True when content is exactly a link: a valid digest reference and
// nothing after it.
bool link_valid(std::string_view content);

// True when content begins with "sha256:" followed by hex; bytes after those
// 71 are not looked at.
bool link_points_at(std::string_view content, std::string_view hex);

}  // namespace quendral
