// Moving images from an OCI image layout into a repository of the store.
#pragma once

#include "oci_layout.h"
#include "terminal.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quendral::cli {

struct imported_manifest {
  std::string reference;  // the tag, or the digest when untagged
  std::string digest;
  std::string media_type;
};

struct import_summary {
  std::vector<imported_manifest> manifests;
  int blobs_uploaded = 0;
  int blobs_present = 0;
  std::int64_t bytes_uploaded = 0;
};

class layout_importer {
 public:
  layout_importer(const oci_layout& layout, std::string repo, bool progress);

  // Stores the manifest that d names under tag (under its digest when tag is
  // empty), after its child manifests or its blobs. When it fails, the blobs
  // uploaded for it are removed again, so the store is as it was before it.
  void import(const descriptor& d, const std::string& tag);

  const import_summary& summary() const { return summary_; }

 private:
  void store_manifest(const descriptor& d, const std::string& reference, int depth);
  // Uploads the blob unless the store has it; records a fresh upload.
  void ensure_blob(const descriptor& d, std::vector<std::string>& uploaded);
  std::string read_manifest(const descriptor& d) const;
  void put_manifest(const descriptor& d, const std::string& reference, const std::string& body);

  const oci_layout& layout_;
  std::string repo_;
  status_line line_;
  std::set<std::string> stored_;  // manifests stored by digest in this run
  import_summary summary_;
};

}  // namespace quendral::cli
