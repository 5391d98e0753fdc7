// OCI image layouts on disk: the "oci-layout" file, "index.json" and the
// content-addressed "blobs/sha256/<hex>" files.
#pragma once

#include <quendral/reg_storage.h>
#include <yyjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendral::cli {

inline constexpr const char* kRefNameKey = "org.opencontainers.image.ref.name";
inline constexpr const char* kIndexMediaType = "application/vnd.oci.image.index.v1+json";
// The largest manifest body the store takes.
inline constexpr std::int64_t kManifestMax = REG_MANIFEST_MAX;

struct descriptor {
  std::string media_type;  // empty when not given
  std::string digest;
  std::int64_t size = -1;  // -1 when not given
  std::string ref_name;    // empty when not annotated
};

// "sha256:" and 64 lower-case hex digits.
bool digest_well_formed(std::string_view digest);

// A descriptor object with a well-formed digest, or nullopt.
std::optional<descriptor> read_descriptor(yyjson_val* value);

// What a manifest names: the child manifests of an index (a manifest with
// "manifests"), or the config and layer blobs of an image manifest. Entries
// that are not descriptors with a well-formed digest are left out: the store
// refuses such a manifest with its own message.
struct manifest_refs {
  bool is_index = false;
  std::vector<descriptor> refs;
};
manifest_refs referenced(yyjson_val* root);

class oci_layout {
 public:
  explicit oci_layout(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  // The file of a blob; the digest must be well formed.
  std::string blob_path(const std::string& digest) const;

  // Checks the "oci-layout" file and returns the descriptors of index.json.
  std::vector<descriptor> read_index() const;

  // Makes the directory a layout (creating it, its blob directory and its
  // "oci-layout" file) unless it is one already; refuses a directory that
  // holds something else.
  void prepare_for_writing() const;
  // Adds d to index.json, replacing an entry of the same name (or, for an
  // unnamed one, of the same digest).
  void add_to_index(const descriptor& d) const;

 private:
  std::string path(std::string_view name) const;
  void check_layout_file() const;

  std::string dir_;
};

}  // namespace quendral::cli
