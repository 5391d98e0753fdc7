// The checks a manifest body passes before it is stored: strict JSON, an
// object, and every blob or child manifest it names already stored. Only the
// members that keep the store consistent are examined, each found by its
// exact key, the first of duplicate keys counting.
#pragma once

#include <string>
#include <string_view>

namespace quendral {

inline constexpr std::size_t kMediaTypeMax = 255;

// Parses and checks body for repo_name (already validated). On success
// stores the body's "mediaType" (empty when absent, not a string or longer
// than kMediaTypeMax bytes) in media_type and returns true; otherwise sets
// the message and returns false.
bool inspect_manifest(const char* repo_name, std::string_view body, std::string& media_type);

}  // namespace quendral
