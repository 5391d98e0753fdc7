/*
 * Turns the tag links of the given repositories into a sorted table and marks the entries that a
 * policy picks for deletion. gather_tags has to run first, because select_tags derives the rank of
 * a tag from its position in that order. Nothing is deleted here; only the selected flags and the
 * counts change.
 */
#include <algorithm>
#include <string_view>

#include "core/digest_text.h"
#include "core/fs.h"
#include "core/tag_walk.h"
#include "maintenance/retention.h"
#include "manifest/protect.h"
#include "manifest/reference.h"

namespace quendral {

namespace {

// The tag met by the walk, or false when its link is missing, unreadable or
// does not begin with "sha256:".
bool read_tag(const std::string& repo, tag_entry& entry, retention_tag& out) {
  // A name that reads as a digest reference would make its deletion remove
  // a manifest with all its tags; it cannot be a tag.
  if (is_digest_reference(entry.name())) return false;
  file_info info = stat_path(entry.link_path());
  // A negative time is accepted only for a regular file and is stored below as 0, so an age rule
  // sees such a tag as very old.
  if (!info.exists || (info.mtime < 0 && !info.is_reg)) return false;
  auto content = entry.link();
  if (!content || !has_digest_prefix(*content)) return false;
  out.repository = repo;
  out.tag = entry.name();
  out.digest = std::string(content->substr(0, kLinkLength));
  out.mtime = info.mtime < 0 ? 0 : info.mtime;
  return true;
}

bool is_candidate(const retention_tag& t, int rank, const retention_policy& policy,
                  std::int64_t now) {
  // Rank starts at 1: with keep_n 3, ranks 1 to 3 pass this rule and rank 4 is a candidate
  // whatever its age.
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
    tag_dir(repo.c_str()).for_each([&](tag_entry& entry) {
      retention_tag tag;
      if (read_tag(repo, entry, tag)) tags.push_back(std::move(tag));
      return true;
    });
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
    // Spared tags take up ranks too: with keep_n 2 and "latest" the newest, only one other tag
    // stays within the count.
    rank = repo != nullptr && *repo == t.repository ? rank + 1 : 1;
    repo = &t.repository;
    if (!is_candidate(t, rank, policy, now)) continue;
    // A "latest" that is also protected is counted here alone, so no tag enters two counts.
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
