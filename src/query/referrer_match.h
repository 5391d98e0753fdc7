// Whether a manifest body points at a subject digest: through its config,
// one of its layers, or one of the manifests it lists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quendral {

// The media type of a referrer is kept to 159 bytes.
inline constexpr std::size_t kReferrerMediaTypeMax = 159;

// text cut to at most max bytes, backing off (by three bytes at most) to
// the start of a UTF-8 character that the cut would split. Bytes that form
// no character are cut where they stand.
std::string_view cut_at_char(std::string_view text, std::size_t max);

// The media type that the text of a content-type file gives, read as the
// manifest read takes it: up to its first NUL, cut to kReferrerMediaTypeMax
// bytes, trailing line feeds, carriage returns and spaces removed. Empty
// when nothing is left.
std::string_view content_type_text(std::string_view file_text);

// When the body is a JSON object that points at the subject (64 lower-case
// hex digits), its "mediaType" string (cut to kReferrerMediaTypeMax bytes;
// empty when there is none, or when it holds a NUL: such a type is never
// what a push stores); otherwise nothing. A body that does not parse points
// at nothing.
std::optional<std::string> referring_media_type(std::string_view body,
                                                const std::string& subject_hex);

}  // namespace quendral
