// Writing an image of the store into an OCI image layout.
#pragma once

#include "oci_layout.h"
#include "terminal.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quendral::cli {

class layout_exporter {
 public:
  layout_exporter(const oci_layout& layout, std::string repo, bool progress);

  // Writes the manifest that reference names (a tag or a digest reference),
  // its child manifests, config and layers into the layout, making the
  // directory a layout once the manifest is found, and returns its
  // descriptor (without a name).
  descriptor export_manifest(const std::string& reference);

  int blobs_written() const { return blobs_written_; }

 private:
  struct fetched {
    std::string body;
    std::string content_type;
    std::string digest;
  };

  fetched fetch(const std::string& repo, const std::string& reference) const;
  // A child manifest: from this repository, or else from any other.
  fetched fetch_child(const std::string& digest, const std::string& parent);
  void write_manifest(const fetched& m, int depth);
  void copy_blob(const descriptor& d);

  const oci_layout& layout_;
  std::string repo_;
  status_line line_;
  std::set<std::string> written_;
  std::optional<std::vector<std::string>> repos_;  // read when first needed
  int blobs_written_ = 0;
};

}  // namespace quendral::cli
