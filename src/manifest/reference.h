// References name a manifest within one repository: a reference that begins
// with "sha256:" is a digest reference, any other is a tag, the whole text
// being the tag's name. Tags and manifests point at each other through link
// files (core/digest_text.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace quendral {

bool is_digest_reference(std::string_view reference);

// A tag forms exactly one directory below the tags directory, so it must be
// non-empty, hold no "/", be neither "." nor "..", and fit one directory
// name (255 bytes).
inline constexpr std::size_t kTagMax = 255;
bool tag_storable(std::string_view tag);

}  // namespace quendral
