/*
 * Judges a store after the processes using it have ended. It walks the tree directly, opens the
 * store and compares the library's answers with that walk, then can run a collection and walk the
 * tree again. Findings gather as text lines instead of stopping the check, except that a failed
 * open or collection ends it early.
 */
#include "stress/support/verify.h"

#include <chrono>
#include <filesystem>

#include <quendral/reg_storage.h>

#include "support/store_builder.h"

namespace quendral_stress {

// The audit comes before init, so it sees the tree as it was left, before this process opens the
// store.
store_audit verify_store(const std::string& root) {
  store_audit audit = audit_store(root);
  if (reg_storage_init(root.c_str()) != 0) {
    audit.problems.push_back(std::string("init failed: ") + reg_storage_last_error());
    return audit;
  }
  for (std::string& problem : check_queries(audit)) audit.problems.push_back(std::move(problem));
  return audit;
}

std::vector<std::string> verify_collection(const std::string& root) {
  store_audit before = verify_store(root);
  std::vector<std::string> problems = before.problems;
  for (const std::string& hex : before.missing_blobs())
    problems.push_back("a stored manifest names a blob that is not stored: " + hex);
  // With an error code, a missing uploads directory gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/uploads", ec))
    quendral_test::set_age(entry.path().string(), std::chrono::hours(1));
  if (reg_gc_json(0) == nullptr) {
    problems.push_back(std::string("collection failed: ") + reg_storage_last_error());
    return problems;
  }
  store_audit after = audit_store(root);
  problems.insert(problems.end(), after.problems.begin(), after.problems.end());
  // Only blobs present before and gone afterwards are charged to the collection; those already
  // missing were reported above.
  for (const std::string& hex : before.referenced)
    if (before.blobs.contains(hex) && !after.blobs.contains(hex))
      problems.push_back("the collection removed a blob a stored manifest names: " + hex);
  return problems;
}

std::string lines(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += problem + "\n";
  return text;
}

}  // namespace quendral_stress
