// What deletion asks of a repository's tags: which of them may still need a
// manifest. A tag whose link is there but cannot be read may point at any
// manifest, so it counts as needing each one; tags that could not be seen
// at all (a tags directory that exists but cannot be listed) are never
// taken for no tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/tag_walk.h"

namespace quendral {

// True when the tag may still need the manifest hex: its link points at it,
// or the link is there but cannot be read.
bool tag_may_need(tag_entry& tag, std::string_view hex);

// The names of the listed tags whose link points at hex; none when the
// link of one is there but cannot be read, since that tag may point at it.
std::optional<std::vector<std::string>> tags_pointing_at(const tag_dir& tags,
                                                         std::string_view hex);

// The digests (64 bytes after "sha256:") that the listed tags not in
// removed still name; none when a link that is there cannot be read, since
// its tag may name any of them.
std::optional<std::unordered_set<std::string>> digests_still_named(
    const tag_dir& tags, const std::unordered_set<std::string_view>& removed);

}  // namespace quendral
