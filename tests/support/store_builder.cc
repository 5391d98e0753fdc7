/*
 * Builds the files of a store directly on disk, without calling its push operations. The path
 * methods let the library build a path and move it below root_ through below(); the writing
 * methods combine those paths with write_text and the digest helpers. Contents are not checked, so
 * broken states can be made as easily as sound ones.
 */
#include "support/store_builder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "core/paths.h"
#include "support/temp_store.h"

namespace quendral_test {

namespace {

// The library builds its paths below the root of the open store (below ""
// while it is closed); what follows that root is the layout, which goes
// below root instead.
template <class Build>
std::string below(const std::string& root, Build build) {
  quendral::path_buf built;
  build(built.data);
  // With the store open on /a and root /b, a built path /a/x loses its first two characters and
  // becomes /b/x.
  return root + (built.data + std::strlen(quendral::s_root));
}

}  // namespace

std::string store_builder::blob_path(const std::string& digest) const {
  return below(root_, [&](char* out) { quendral::blob_path_for_digest(digest.c_str(), out); });
}

std::string store_builder::uploads_dir() const {
  return below(root_, [](char* out) { quendral::uploads_dir(out); });
}

std::string store_builder::upload_path(const std::string& uuid) const {
  return below(root_, [&](char* out) { quendral::upload_path(uuid.c_str(), out); });
}

std::string store_builder::repo_dir(const std::string& repo) const {
  return below(root_, [&](char* out) { quendral::repo_dir(repo.c_str(), out); });
}

std::string store_builder::manifests_dir(const std::string& repo) const {
  return below(root_, [&](char* out) { quendral::manifest_dir(repo.c_str(), out); });
}

std::string store_builder::tags_dir(const std::string& repo) const {
  return below(root_, [&](char* out) { quendral::manifest_tags_dir(repo.c_str(), out); });
}

std::string store_builder::body_path(const std::string& repo, const std::string& hex) const {
  return below(root_,
               [&](char* out) { quendral::manifest_body_path(repo.c_str(), hex.c_str(), out); });
}

std::string store_builder::ct_path(const std::string& repo, const std::string& hex) const {
  return below(root_,
               [&](char* out) { quendral::manifest_ct_path(repo.c_str(), hex.c_str(), out); });
}

std::string store_builder::rev_link_path(const std::string& repo, const std::string& hex) const {
  return below(root_,
               [&](char* out) { quendral::manifest_rev_path(repo.c_str(), hex.c_str(), out); });
}

std::string store_builder::tag_link_path(const std::string& repo, const std::string& tag) const {
  return below(root_,
               [&](char* out) { quendral::manifest_tag_path(repo.c_str(), tag.c_str(), out); });
}

std::string store_builder::blob(std::string_view content, std::chrono::seconds age) const {
  const std::string digest = digest_of(content);
  write_text(blob_path(digest), content);
  // Writing the file gives it the current time, so the age has to be set afterwards. Building the
  // same content again rewrites the file and sets the age anew.
  set_age(blob_path(digest), age);
  return digest;
}

// Creating the manifests directory also creates the repository directory and the other parents on
// the way.
void store_builder::repo(const std::string& repo) const { make_dirs(manifests_dir(repo)); }

std::string store_builder::body(const std::string& repo, std::string_view body) const {
  // The file name comes from the body's own hash. For a body that does not match its name, write
  // to body_path() with another hex.
  const std::string path = body_path(repo, hex_of(body));
  write_text(path, body);
  return path;
}

std::string store_builder::manifest(const std::string& repo, std::string_view body,
                                    const char* content_type) const {
  const std::string hex = hex_of(body);
  write_text(body_path(repo, hex), body);
  // With a null type nothing is written or removed, so a type file left by an earlier call for the
  // same body stays.
  if (content_type != nullptr) write_text(ct_path(repo, hex), content_type);
  // The link holds the digest reference alone, with no newline after it.
  write_text(rev_link_path(repo, hex), "sha256:" + hex);
  return hex;
}

std::string store_builder::tag_link(const std::string& repo, const std::string& tag,
                                    std::string_view text) const {
  const std::string path = tag_link_path(repo, tag);
  write_text(path, text);
  return path;
}

std::string store_builder::tag(const std::string& repo, const std::string& tag,
                               const std::string& hex) const {
  // Nothing checks that hex names a manifest in the repository, so this can also make a tag that
  // points nowhere.
  return tag_link(repo, tag, "sha256:" + hex);
}

void set_mtime(const std::string& path, std::time_t when) {
  // utimensat takes the access time first and the modification time second; both get the same
  // whole second.
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

void set_age(const std::string& path, std::chrono::seconds age) {
  // An age of one hour subtracts 3600 from the current time, and a negative age gives a time in
  // the future.
  set_mtime(path, std::time(nullptr) - age.count());
}

}  // namespace quendral_test
