// The checks a manifest body passes before it is stored: strict JSON, an
// object, and every blob or child manifest it names already stored. Only the
// members that keep the store consistent are examined, each found by its
// exact key, the first of duplicate keys counting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/repo_lock.h"

namespace quendral {

// The longest media type a push stores from the body's "mediaType".
inline constexpr std::size_t kStoredMediaTypeMax = 255;

// Parses and checks body for repo_name (already validated). On success
// stores the body's "mediaType" (empty when absent, not a string or longer
// than kStoredMediaTypeMax bytes) in media_type and returns true; otherwise sets
// the message and returns false.
//
// The checks take no lock. Once they have passed, the repository's change
// lock is taken into held (failing with its message when it cannot be) and
// the referenced blobs and manifests are looked up again under it; the
// caller keeps it until its last write, so that what the lookups found
// still holds when the manifest is stored. Each config and layer blob is
// then claimed (blob/claims.h), so that a collection that has already
// marked this repository spares it.
bool inspect_manifest(const char* repo_name, std::string_view body, std::string& media_type,
                      std::optional<repo_change_lock>& held);

}  // namespace quendral
