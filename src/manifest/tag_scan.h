// Scans of a repository's tags directory: which tags point at a manifest.
// A scan sees every tag; a tags directory that exists but cannot be listed
// is told apart from one that does not exist, so that no caller mistakes
// tags it could not see for no tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

// The tags directory of a repository and its listing.
struct tag_dir {
  path_buf path;
  dir_listing listing;
  // False when the directory does not exist.
  bool present = false;
  // True when it was listed; present && !listed means its tags are unknown.
  bool listed = false;
};

tag_dir list_tags(const char* repo_name);

// Reads the link of one tag (at most capacity - 1 bytes) into buf; nullopt
// when it cannot be read.
std::optional<std::string_view> read_tag_link(const tag_dir& tags, std::string_view tag,
                                              char* buf, std::size_t capacity);

// True when the tag may still need the manifest hex: its link points at it,
// or the link is there but cannot be read.
bool tag_may_need(const tag_dir& tags, std::string_view tag, std::string_view hex);

// The names of the listed tags whose link points at hex; none when the
// link of one is there but cannot be read, since that tag may point at it.
std::optional<std::vector<std::string>> tags_pointing_at(const tag_dir& tags,
                                                         std::string_view hex);

}  // namespace quendral
