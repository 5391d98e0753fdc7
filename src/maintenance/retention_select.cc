#include <algorithm>
#include <string_view>

#include "core/digest_text.h"
#include "core/fs.h"
#include "core/paths.h"
#include "maintenance/retention.h"
#include "manifest/protect.h"
#include "manifest/reference.h"

namespace quendral {

namespace {

// The tag of one tags-directory entry, or false when its link is missing,
// unreadable or does not begin with "sha256:".
bool read_tag(const std::string& repo, const std::string& name, retention_tag& out) {
  // A name that reads as a digest reference would make its deletion remove
  // a manifest with all its tags; it cannot be a tag.
  if (is_digest_reference(name)) return false;
  path_buf link;
  manifest_tag_path(repo.c_str(), name.c_str(), link.data);
  file_info info = stat_path(link);
  if (!info.exists || (info.mtime < 0 && !info.is_reg)) return false;
  char text[kLinkReadSize];
  std::uint64_t len = 0;
  if (read_file(link, text, sizeof text, &len) != 0) return false;
  std::string_view content(text, len);
  if (!has_digest_prefix(content)) return false;
  out.repository = repo;
  out.tag = name;
  out.digest = std::string(content.substr(0, kLinkLength));
  out.mtime = info.mtime < 0 ? 0 : info.mtime;
  return true;
}

bool is_candidate(const retention_tag& t, int rank, const retention_policy& policy,
                  std::int64_t now) {
  if (policy.keep_n > 0 && rank > policy.keep_n) return true;
  return policy.days > 0 && now - t.mtime >= static_cast<std::int64_t>(policy.days) * kSecondsPerDay;
}

}  // namespace

int retention_tag_cmp(const retention_tag& a, const retention_tag& b) {
  if (int c = a.repository.compare(b.repository); c != 0) return c;
  if (a.mtime != b.mtime) return a.mtime > b.mtime ? -1 : 1;
  return a.tag.compare(b.tag);
}

std::vector<retention_tag> gather_tags(const std::vector<std::string>& repos) {
  std::vector<retention_tag> tags;
  for (const std::string& repo : repos) {
    path_buf dir;
    manifest_tags_dir(repo.c_str(), dir.data);
    dir_listing listing;
    if (list_dir(dir, listing) != 0) continue;
    for (const dir_entry& entry : listing.entries) {
      retention_tag tag;
      if (entry.is_dir && read_tag(repo, entry.name, tag)) tags.push_back(std::move(tag));
    }
  }
  std::sort(tags.begin(), tags.end(),
            [](const retention_tag& a, const retention_tag& b) { return retention_tag_cmp(a, b) < 0; });
  return tags;
}

retention_counts select_tags(std::vector<retention_tag>& tags, const retention_policy& policy,
                             std::int64_t now) {
  retention_counts counts;
  int rank = 0;
  const std::string* repo = nullptr;
  for (retention_tag& t : tags) {
    rank = repo != nullptr && *repo == t.repository ? rank + 1 : 1;
    repo = &t.repository;
    if (!is_candidate(t, rank, policy, now)) continue;
    if (t.tag == "latest" && !policy.include_latest) {
      ++counts.latest_protected;
    } else if (tag_protected(t.repository, t.tag)) {
      ++counts.protected_tags;
    } else {
      t.selected = true;
      ++counts.selected;
    }
  }
  return counts;
}

}  // namespace quendral
