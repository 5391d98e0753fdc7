#include "manifest/tag_scan.h"

#include <cerrno>

#include "core/digest_text.h"
#include "core/fresh.h"

namespace quendral {

tag_dir list_tags(const char* repo_name) {
  tag_dir tags;
  manifest_tags_dir(repo_name, tags.path.data);
  tags.listed = list_dir(tags.path, tags.listing) == 0;
  tags.present = tags.listed || is_directory(tags.path);
  return tags;
}

std::optional<std::string_view> read_tag_link(const tag_dir& tags, std::string_view tag,
                                              char* buf, std::size_t capacity) {
  path_buf link;
  path_join(tags.path, tag, link.data);
  path_join(link, "current", link.data);
  path_join(link, "link", link.data);
  std::uint64_t len = 0;
  // The scans run under the repository lock and decide what to remove: the
  // link is read as it is now, not as a client cache may remember it.
  if (read_file_fresh(link, buf, capacity, &len) != 0) return std::nullopt;
  return std::string_view(buf, static_cast<std::size_t>(len));
}

bool tag_may_need(const tag_dir& tags, std::string_view tag, std::string_view hex) {
  char buf[kLinkReadSize];
  auto content = read_tag_link(tags, tag, buf, sizeof buf);
  return content ? link_points_at(*content, hex) : errno != ENOENT;
}

std::optional<std::vector<std::string>> tags_pointing_at(const tag_dir& tags,
                                                         std::string_view hex) {
  std::vector<std::string> found;
  for (const dir_entry& entry : tags.listing.entries) {
    if (!entry.is_dir) continue;
    char buf[kLinkReadSize];
    auto content = read_tag_link(tags, entry.name, buf, sizeof buf);
    if (!content && errno != ENOENT) return std::nullopt;
    if (content && link_points_at(*content, hex)) found.push_back(entry.name);
  }
  return found;
}

}  // namespace quendral
