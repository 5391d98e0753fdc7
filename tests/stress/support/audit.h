// An audit of a storage tree, made by walking it directly rather than
// through the library: what a crash or a race may never leave behind.
//
// - every tag link is complete (exactly "sha256:" and 64 hex digits) and
//   names a manifest whose body is stored;
// - every manifest body, and every blob, hashes to its name; every
//   content-type file holds a media type and every revision link its digest;
// - the progress file, the cancel marker and the last-run line are whole;
// - nothing but a "."-prefixed temporary file stands where a walk of the
//   store looks, so no half-written file is ever taken for a real one.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quendral_stress {

struct store_audit {
  std::vector<std::string> problems;
  std::set<std::string> repos;
  std::map<std::string, std::set<std::string>> tags;  // tags that have a link
  std::set<std::string> blobs;                        // hex names of blob files
  std::set<std::string> referenced;                   // hex of every blob a stored manifest names
  int manifests = 0;
  int uploads = 0;
  int temporaries = 0;  // "."-prefixed leftovers of interrupted writes

  // Referenced blobs that are not stored.
  std::vector<std::string> missing_blobs() const;
};

store_audit audit_store(const std::string& root);

// With the store open on the audited root: the catalog, every tag list, the
// statistics and the progress document succeed and agree with the audit.
std::vector<std::string> check_queries(const store_audit& audit);

}  // namespace quendral_stress
