// Whether a manifest body points at a subject digest: through its config,
// one of its layers, or one of the manifests it lists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quendral {

// Media types are kept to 159 bytes.
inline constexpr std::size_t kMediaTypeMax = 159;

// The longest beginning of text of at most max bytes that does not end
// inside a UTF-8 character.
std::string_view cut_at_char(std::string_view text, std::size_t max);

// When the body is a JSON object that points at the subject (64 lower-case
// hex digits), its "mediaType" string (cut to kMediaTypeMax bytes; empty
// when there is none); otherwise nothing. A body that does not parse points
// at nothing.
std::optional<std::string> referring_media_type(std::string_view body,
                                                const std::string& subject_hex);

}  // namespace quendral
