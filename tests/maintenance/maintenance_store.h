// Builders for the stores that the maintenance tests collect and prune: blob
// files, manifest bodies and tag links are laid out directly in the tree,
// with the modification times a test needs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "manifest/manifest_fixture.h"
#include "support/temp_store.h"

namespace quendral_test {

inline const char kNotInitialized[] = "not initialized - call reg_storage_init first";

inline void set_mtime(const std::string& path, std::time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The document parses as strict JSON.
inline bool parses(const char* text) {
  if (text == nullptr) return false;
  yyjson_doc* doc = yyjson_read(text, std::strlen(text), 0);
  yyjson_doc_free(doc);
  return doc != nullptr;
}

// The document with the value of "elapsed_ms" replaced by "_", so that runs
// can be compared whole.
inline std::string masked(const char* doc) {
  if (doc == nullptr) return "(null)";
  return std::regex_replace(doc, std::regex("\"elapsed_ms\":-?[0-9]+"), "\"elapsed_ms\":_");
}

// A store laid out file by file below root.
class tree_builder {
 public:
  explicit tree_builder(std::string root) : root_(std::move(root)) {}

  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  std::string blob_path(const std::string& digest) const {
    return at("blobs/sha256/" + digest.substr(7, 2) + "/" + digest.substr(7));
  }
  // Writes a blob file for content, last modified an hour ago (a
  // collection spares blobs modified shortly before it began); returns its
  // digest reference.
  std::string blob(const std::string& content) const {
    std::string digest = digest_of(content);
    write_text(blob_path(digest), content);
    set_mtime(blob_path(digest), std::time(nullptr) - 3600);
    return digest;
  }
  std::string body_path(const std::string& repo, const std::string& body) const {
    return at("repositories/" + repo + "/_manifests/" + hex_of(body));
  }
  // Writes a manifest body file (nothing else of the manifest).
  std::string manifest(const std::string& repo, const std::string& body) const {
    write_text(body_path(repo, body), body);
    return body_path(repo, body);
  }
  std::string link_path(const std::string& repo, const std::string& tag) const {
    return at("repositories/" + repo + "/_manifests/tags/" + tag + "/current/link");
  }
  // Writes a tag link holding text, modified at mtime.
  void tag(const std::string& repo, const std::string& tag, const std::string& text,
           std::time_t mtime) const {
    write_text(link_path(repo, tag), text);
    set_mtime(link_path(repo, tag), mtime);
  }

 private:
  std::string root_;
};

}  // namespace quendral_test
