// The protocol's grammar for what a path carries, checked at the edge
// (the library accepts some names and tags the protocol does not).
#pragma once

#include <string_view>

namespace quendral::server {

// [a-z0-9]+((\.|_|__|-+)[a-z0-9]+)*(/[a-z0-9]+((\.|_|__|-+)[a-z0-9]+)*)*,
// at most 255 bytes.
bool name_valid(std::string_view name);

// [a-zA-Z0-9_][a-zA-Z0-9._-]{0,127}
bool tag_valid(std::string_view tag);

// An upload id: 8-4-4-4-12 lower-case hex digits.
bool upload_id_valid(std::string_view id);

// Any reference that looks like a digest (ALGORITHM:ENCODED), valid or not.
bool looks_like_digest(std::string_view reference);

}  // namespace quendral::server
