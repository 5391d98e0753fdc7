// Every path of the storage tree is built here. A path is built in a
// caller buffer of kPathCapacity bytes by joining components with "/";
// nothing is validated or normalised, so callers check names first.
#pragma once

#include <string_view>

#include "core/context.h"

namespace quendral {

// A path buffer of the fixed capacity that every path of the tree fits in.
struct path_buf {
  char data[kPathCapacity];
  const char* c_str() const { return data; }
  operator const char*() const { return data; }
};

// out = base + "/" + component, bounded to kPathCapacity - 1 bytes.
void path_join(const char* base, std::string_view component, char* out);

// out = s_root joined with each component in turn.
void root_path(char* out, std::string_view a);
void root_path(char* out, std::string_view a, std::string_view b);

// root/blobs/sha256/<p>/<hex> for a validated digest reference.
void blob_path_for_digest(const char* digest, char* out_path);
// root/blobs/sha256/<p> for a validated digest reference.
void blob_prefix_dir(const char* digest, char* out_path);
// root/uploads/<uuid>.part
void upload_path(const char* uuid, char* out_path);
// root/repositories/<repo>/_manifests
void manifest_dir(const char* repo_name, char* out_path);
// root/repositories/<repo>
void repo_dir(const char* repo_name, char* out_path);
// root/repositories/<repo>/_manifests/tags
void manifest_tags_dir(const char* repo_name, char* out_path);
// root/repositories/<repo>/_manifests/tags/<tag>/current/link
void manifest_tag_path(const char* repo_name, const char* tag, char* out_path);
// root/repositories/<repo>/_manifests/<file>
void manifest_body_path(const char* repo_name, const char* file, char* out_path);
// manifest_body_path(...) + ".ct"
void manifest_ct_path(const char* repo_name, const char* hex, char* out_path);
// root/repositories/<repo>/_manifests/revisions/sha256/<hex>
void manifest_rev_dir(const char* repo_name, const char* hex, char* out_path);
// root/repositories/<repo>/_manifests/revisions/sha256/<hex>/link
void manifest_rev_path(const char* repo_name, const char* hex, char* out_path);
// root/_gc and root/_gc/<file>
void gc_dir(char* out_path);
void gc_file(const char* file, char* out_path);

}  // namespace quendral
