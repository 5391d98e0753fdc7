#include <algorithm>
#include <ctime>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/json.h"
#include "core/repos.h"
#include "maintenance/retention.h"
#include "manifest/delete.h"

namespace quendral {

namespace {

// The "deleted" array lists at most this many of the selected tags.
constexpr int kDeletedListMax = 500;

const char* json_bool(bool flag) { return flag ? "true" : "false"; }

// Deletes the selected tags, one pass per repository (the table is sorted
// by repository); a tag that no longer holds the link it was gathered with
// has been pushed again meanwhile and stays. Returns how many went.
int delete_selected(const std::vector<retention_tag>& tags) {
  int deleted = 0;
  std::vector<tag_removal> batch;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].selected) batch.push_back({tags[i].tag, tags[i].digest});
    bool last_of_repo = i + 1 == tags.size() || tags[i + 1].repository != tags[i].repository;
    if (last_of_repo && !batch.empty()) {
      deleted += remove_tags_if_unchanged(tags[i].repository.c_str(), batch);
      batch.clear();
    }
  }
  return deleted;
}

// Appends the selected tags to the "deleted" array while they fit, leaving
// room for the closing "]}". Returns how many were written.
int write_deleted(json_writer& out, const std::vector<retention_tag>& tags, std::int64_t now) {
  int written = 0;
  for (const retention_tag& t : tags) {
    if (!t.selected) continue;
    if (written == kDeletedListMax) break;
    std::size_t start = out.size();
    out.comma_if(written > 0)
        .raw("{\"repository\":")
        .str(t.repository)
        .raw(",\"tag\":")
        .str(t.tag)
        .raw(",\"digest\":")
        .str(t.digest)
        .printf(",\"age_days\":%lld}", static_cast<long long>((now - t.mtime) / kSecondsPerDay));
    if (!out.ok() || out.room() < 2) {
      out.truncate(start);
      break;
    }
    ++written;
  }
  return written;
}

}  // namespace

const char* run_retention(bool dry_run, const retention_policy& policy, std::int64_t now,
                          int* out_truncated) {
  std::vector<std::string> repos = collect_repos();
  std::vector<retention_tag> tags = gather_tags(repos);
  retention_counts counts = select_tags(tags, policy, now);
  int deleted = dry_run ? counts.selected : delete_selected(tags);
  int total = static_cast<int>(tags.size());

  json_writer out;
  out.printf("{\"dry_run\":%s,\"keep_n\":%d,\"days\":%d,\"include_latest\":%s,"
             "\"repos_scanned\":%d,\"tags_total\":%d,\"tags_deleted\":%d,\"tags_kept\":%d,"
             "\"latest_protected\":%d,\"protected\":%d,\"deleted\":[",
             json_bool(dry_run), policy.keep_n, policy.days, json_bool(policy.include_latest),
             static_cast<int>(repos.size()), total, deleted, total - deleted,
             counts.latest_protected, counts.protected_tags);
  int listed = write_deleted(out, tags, now);
  out.raw("]}");
  if (out_truncated != nullptr) *out_truncated = listed < counts.selected ? 1 : 0;
  return s_result;
}

namespace {

const char* retention_json(int dry_run, int keep_n, int days, int include_latest,
                           int* out_truncated) {
  if (out_truncated != nullptr) *out_truncated = 0;
  if (!require_ready()) return nullptr;
  retention_policy policy{std::max(keep_n, 0), std::max(days, 0), include_latest != 0};
  const char* result = run_retention(dry_run != 0, policy, std::time(nullptr), out_truncated);
  clear_error();
  return result;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_retention_json(int dry_run, int keep_n, int days, int include_latest,
                                          int* out_truncated) {
  return api_guard<const char*>(nullptr, [&] {
    return retention_json(dry_run, keep_n, days, include_latest, out_truncated);
  });
}
