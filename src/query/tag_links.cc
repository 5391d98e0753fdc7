/*
 * Visits the tags of one repository by listing its tags directory and reading <tag>/current/link
 * under each subdirectory, passing over tags whose link cannot be read.
 */
#include "query/tag_links.h"

#include <cstdint>

#include "core/digest_text.h"
#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

void for_each_tag(const char* repo_name, const tag_visitor& visit) {
  path_buf dir;
  manifest_tags_dir(repo_name, dir.data);
  dir_listing listing;
  if (list_dir(dir, listing) != 0) return;
  for (const dir_entry& entry : listing.entries) {
    if (!entry.is_dir) continue;
    path_buf link;
    path_join(dir, entry.name, link.data);
    path_join(link, "current", link.data);
    path_join(link, "link", link.data);
    char text[kLinkReadSize];
    std::uint64_t len = 0;
    if (read_file(link, text, sizeof text, &len) != 0) continue;
    // The view points into the local buffer, so a visitor must copy what it wants to keep.
    visit(entry.name, std::string_view(text, len));
  }
}

}  // namespace quendral
