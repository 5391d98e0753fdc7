// Tag retention: across the whole store, tags beyond the newest keep_n of
// their repository, or older than a number of days, are selected for
// deletion, sparing "latest" (unless included) and protected tags. Every tag
// of every repository is seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quendral {

inline constexpr std::int64_t kSecondsPerDay = 86400;

struct retention_tag {
  std::string repository;
  std::string tag;
  std::string digest;      // the first 71 bytes of the tag's link
  std::int64_t mtime = 0;  // of the link file; a negative time counts as 0
  bool selected = false;
};

struct retention_policy {
  int keep_n = 0;  // 0: no count rule
  int days = 0;    // 0: no age rule
  bool include_latest = false;
};

struct retention_counts {
  int selected = 0;
  int latest_protected = 0;
  int protected_tags = 0;
};

// By repository ascending, then newest first, then by tag ascending.
int retention_tag_cmp(const retention_tag& a, const retention_tag& b);

// Every tag of the repositories whose link file can be read and begins with
// "sha256:", sorted with retention_tag_cmp.
std::vector<retention_tag> gather_tags(const std::vector<std::string>& repos);

// Marks the tags that the policy selects, judging ages against now.
retention_counts select_tags(std::vector<retention_tag>& tags, const retention_policy& policy,
                             std::int64_t now);

// One pass over the open store with ages judged against now: the result
// document in s_result. *out_truncated (may be NULL) is set when the
// "deleted" array does not list every selected tag.
const char* run_retention(bool dry_run, const retention_policy& policy, std::int64_t now,
                          int* out_truncated);

}  // namespace quendral
