// Every name of the storage tree is built and recognised here:
//
//   config.json
//   blobs/sha256/<p>/<hex>                     the blob store
//   uploads/<uuid>.part                        uploads in progress
//   repositories/<repo>/_manifests/            a repository's manifests (m)
//     m/<hex>, m/<hex>.ct                      a body and its content type
//     m/revisions/sha256/<hex>/link            its revision link
//     m/tags/<tag>/current/link                a tag link
//   _gc/progress.json, cancel, last_run, lock  collection state
//   _gc/claims/<hex>                           claims of blobs
//   _gc/probe.<host>.<pid>                     the probe's scratch file
//   _locks/r<xx>, t<xx>, blobs                 lock files
//
// and beside any file the library writes, its temporaries
// ".<name>.<pid>.<counter>.tmp".
//
// A path is built in a caller buffer of kPathCapacity bytes by joining
// components with "/"; nothing is validated or normalised, so callers check
// names first.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"

namespace quendral {

// A path buffer of the fixed capacity that every path of the tree fits in.
struct path_buf {
  char data[kPathCapacity];
  const char* c_str() const { return data; }
  operator const char*() const { return data; }
};

// The directory that makes a directory below repositories a repository.
inline constexpr std::string_view kManifestsDirName = "_manifests";

// out = base + "/" + component, bounded to kPathCapacity - 1 bytes.
void path_join(const char* base, std::string_view component, char* out);

// ---- Paths below the root ----

// root/config.json
void config_path(char* out_path);
// root/blobs/sha256
void blob_store_dir(char* out_path);
// root/blobs/sha256/<p>/<hex> for a validated digest reference.
void blob_path_for_digest(const char* digest, char* out_path);
// root/blobs/sha256/<p> for a validated digest reference.
void blob_prefix_dir(const char* digest, char* out_path);
// root/uploads
void uploads_dir(char* out_path);
// root/uploads/<uuid>.part
void upload_path(const char* uuid, char* out_path);
// root/repositories
void repositories_dir(char* out_path);
// root/repositories/<repo>
void repo_dir(const char* repo_name, char* out_path);
// root/repositories/<repo>/_manifests
void manifest_dir(const char* repo_name, char* out_path);
// root/repositories/<repo>/_manifests/tags
void manifest_tags_dir(const char* repo_name, char* out_path);
// root/repositories/<repo>/_manifests/tags/<tag>/current: the directory
// that holds the tag's link.
void manifest_tag_link_dir(const char* repo_name, const char* tag, char* out_path);
// root/repositories/<repo>/_manifests/tags/<tag>/current/link
void manifest_tag_path(const char* repo_name, const char* tag, char* out_path);
// <tags_dir>/<tag>/current/link, for a tags directory already built.
void tag_link_in(const char* tags_dir, std::string_view tag, char* out_path);
// root/repositories/<repo>/_manifests/<file>
void manifest_body_path(const char* repo_name, const char* file, char* out_path);
// manifest_body_path(...) + ".ct"
void manifest_ct_path(const char* repo_name, const char* hex, char* out_path);
// root/repositories/<repo>/_manifests/revisions/sha256/<hex>
void manifest_rev_dir(const char* repo_name, const char* hex, char* out_path);
// root/repositories/<repo>/_manifests/revisions/sha256/<hex>/link
void manifest_rev_path(const char* repo_name, const char* hex, char* out_path);
// root/_gc
void gc_dir(char* out_path);
// root/_gc/progress.json, root/_gc/cancel, root/_gc/last_run, root/_gc/lock
void gc_progress_path(char* out_path);
void gc_cancel_path(char* out_path);
void gc_last_run_path(char* out_path);
void gc_lock_path(char* out_path);
// root/_gc/probe.<host>.<pid>: the scratch file of reg_storage_probe, one
// per process of every machine that shares the store.
void gc_probe_path(char* out_path);
// root/_gc/claims and root/_gc/claims/<hex>
void blob_claims_dir(char* out_path);
void blob_claim_path(std::string_view hex, char* out_path);
// root/_locks: outside every directory that a walk looks at.
void locks_dir(char* out_path);
// root/_locks/r<xx> and root/_locks/t<xx>, index in two hex digits.
void repo_lock_path(int index, char* out_path);
void tree_lock_path(int index, char* out_path);
// root/_locks/blobs
void blob_lock_path(char* out_path);

// ---- Names relative to a repository's manifests directory ----

// "tags/<tag>"
std::string tag_dir_name(std::string_view tag);
// "tags/<tag>/current/link"
std::string tag_link_name(std::string_view tag);
// "<hex>.ct"
std::string manifest_ct_name(std::string_view hex);
// "revisions/sha256/<hex>/link"
std::string rev_link_name(std::string_view hex);

// ---- Temporaries ----

// The temporary beside path that a write of it goes through:
// "<dir>/.<name>.<pid>.<counter>.tmp", with at most kTempNameChars of the
// name. False when it does not fit kPathCapacity.
inline constexpr std::size_t kTempNameChars = 64;
bool write_temp_path(const char* path, long pid, unsigned counter, char* out_path);

// ---- Recognisers, for the walks ----

// A blob file of a prefix directory, or the claim file of a blob: 64
// lower-case hex digits.
bool is_blob_file_name(std::string_view name);
// A manifest body in a manifests directory: 64 lower-case hex digits.
bool is_manifest_body_name(std::string_view name);
// A file of uploads that holds an upload: a name ending in ".part" with
// something before it.
bool is_upload_file_name(std::string_view name);
// The manifests directory of a repository.
bool is_manifests_dir_name(std::string_view name);
// A lock file of the former naming, after the SHA-256 of what it locked.
bool is_former_lock_file_name(std::string_view name);
// A name of the form write_temp_path gives its temporaries. The leading "."
// keeps it from passing for any other name above.
bool is_write_temp_name(std::string_view name);

}  // namespace quendral
