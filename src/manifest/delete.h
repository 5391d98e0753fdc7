// Manifest deletion beyond the exported calls: removing many tags of one
// repository in one pass, as retention does.
#pragma once

#include <span>
#include <string>

namespace quendral {

// A tag to remove, and the link text it was seen holding: "sha256:" and the
// 64 hex digits of its manifest's digest.
struct tag_removal {
  std::string tag;
  std::string link;
};

// Holding the repository's change lock, removes the link of each given tag
// whose link still holds exactly its link text (a tag that was moved or
// rewritten since is kept) and that no protection rule covers; then removes
// the files of each manifest whose tags were removed and that none of the
// remaining tags names. The tags directory is listed once and each link read
// once, so the pass costs one read per tag. Sets no message; returns how
// many tags were removed.
int remove_tags_if_unchanged(const char* repo_name, std::span<const tag_removal> tags);

}  // namespace quendral
