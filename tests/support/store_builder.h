// Test support: a store's tree laid out file by file, for the states no
// sequence of library calls makes (old blobs, corrupt links, stray files).
// The paths are the ones the library itself builds, so the layout of the
// tree is written in one place only.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace quendral_test {

class store_builder {
 public:
  // Lays out the tree below root, which need not be the open store's root
  // and need not be opened at all.
  explicit store_builder(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }

  // Where the store keeps each thing. hex is the 64 digits of a digest.
  std::string blob_path(const std::string& digest) const;
  std::string uploads_dir() const;
  std::string upload_path(const std::string& uuid) const;
  std::string repo_dir(const std::string& repo) const;
  std::string manifests_dir(const std::string& repo) const;
  std::string tags_dir(const std::string& repo) const;
  std::string body_path(const std::string& repo, const std::string& hex) const;
  std::string ct_path(const std::string& repo, const std::string& hex) const;
  std::string rev_link_path(const std::string& repo, const std::string& hex) const;
  std::string tag_link_path(const std::string& repo, const std::string& tag) const;

  // Writes the blob file of content, last modified age ago (a collection
  // spares blobs modified shortly before it began). Returns its digest
  // reference.
  std::string blob(std::string_view content,
                   std::chrono::seconds age = std::chrono::hours(1)) const;
  // Makes repo a repository with no manifests.
  void repo(const std::string& repo) const;
  // Writes the body file of a manifest and nothing else of it; returns the
  // file's path.
  std::string body(const std::string& repo, std::string_view body) const;
  // Writes a manifest the way the store keeps one: the body named by its
  // digest, its content-type file (none when content_type is NULL) and its
  // revision link. Returns the hex digits of its digest.
  std::string manifest(const std::string& repo, std::string_view body,
                       const char* content_type = nullptr) const;
  // Writes the link of a tag, text being the whole content of the file;
  // returns the link's path.
  std::string tag_link(const std::string& repo, const std::string& tag,
                       std::string_view text) const;
  // Writes the link of a tag that names the manifest with digest hex.
  std::string tag(const std::string& repo, const std::string& tag, const std::string& hex) const;

 private:
  std::string root_;
};

// Sets the modification time of path (of a link itself, not what it names).
void set_mtime(const std::string& path, std::time_t when);
// Sets the modification time of path to age ago.
void set_age(const std::string& path, std::chrono::seconds age);

}  // namespace quendral_test
