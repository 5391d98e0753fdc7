// The listings, statistics and progress of an audited store, read through
// the library and held against what the audit found on disk.
#include <quendral/reg_storage.h>

#include "stress/support/audit.h"
#include "support/json_doc.h"

namespace quendral_stress {

using quendral_test::json_doc;

namespace {

// Prints names in set order with single spaces, so {a, b} gives "[a b]" and an empty set gives
// "[]"; equal sets give equal text.
std::string set_text(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return "[" + text + "]";
}

// Both sides are sets, so the order and repeats of a listing do not matter; a mismatch adds one
// line showing both sides in full.
void compare(std::vector<std::string>& problems, const std::string& what,
             const std::set<std::string>& listed, const std::set<std::string>& stored) {
  if (listed != stored)
    problems.push_back(what + " lists " + set_text(listed) + ", the tree holds " +
                       set_text(stored));
}

void compare(std::vector<std::string>& problems, const json_doc& stats, const char* key,
             long long stored) {
  if (stats.num(key) != stored)
    problems.push_back(std::string("statistics count ") + std::to_string(stats.num(key)) + " " +
                       key + ", the tree holds " + std::to_string(stored));
}

}  // namespace

// A failed query becomes a problem line and the remaining queries still run, so one call gathers
// every disagreement; an empty result means that all of them agreed.
std::vector<std::string> check_queries(const store_audit& audit) {
  std::vector<std::string> problems;
  const char* catalog = reg_catalog_json(0, nullptr);
  if (catalog == nullptr) {
    problems.push_back(std::string("catalog failed: ") + reg_storage_last_error());
  } else {
    compare(problems, "catalog", json_doc(catalog).strings("repositories"), audit.repos);
  }
  // Summed from the audit while the repositories are walked, then held against the "tags"
  // statistic. A repository's tags are added before its list is requested, so a failed listing
  // does not distort the later count.
  std::size_t tag_count = 0;
  for (const std::string& repo : audit.repos) {
    // A repository without an entry in the audit's tag map is expected to list no tags at all, not
    // to be skipped.
    auto found = audit.tags.find(repo);
    std::set<std::string> stored =
        found == audit.tags.end() ? std::set<std::string>{} : found->second;
    tag_count += stored.size();
    const char* list = reg_tags_list_json(repo.c_str());
    if (list == nullptr) {
      problems.push_back("tag list of " + repo + " failed: " + reg_storage_last_error());
      continue;
    }
    compare(problems, "tag list of " + repo, json_doc(list).strings("tags"), stored);
  }
  const char* stats_text = reg_storage_get_stats_json();
  if (stats_text == nullptr) {
    problems.push_back(std::string("statistics failed: ") + reg_storage_last_error());
  } else {
    json_doc stats(stats_text);
    compare(problems, stats, "repositories", static_cast<long long>(audit.repos.size()));
    compare(problems, stats, "tags", static_cast<long long>(tag_count));
    compare(problems, stats, "blobs", static_cast<long long>(audit.blobs.size()));
    compare(problems, stats, "active_uploads", audit.uploads);
  }
  // The audit records no phase to compare with, so the check is only that the phase is one of the
  // four known words.
  std::string phase = json_doc(reg_gc_progress_json()).str("phase");
  if (phase != "idle" && phase != "walking" && phase != "deleting" && phase != "done")
    problems.push_back("progress document has phase \"" + phase + "\"");
  return problems;
}

}  // namespace quendral_stress
