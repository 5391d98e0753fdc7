// A store with helpers to build and push manifests and to reach the files
// of a repository.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "support/temp_store.h"

namespace quendral_test {

// {"schemaVersion":2,"config":{"digest":config},"layers":[{"digest":...},...]}
inline std::string image_json(const std::string& config, const std::vector<std::string>& layers) {
  std::string json = R"({"schemaVersion":2,"config":{"digest":")" + config + R"("},"layers":[)";
  for (std::size_t i = 0; i < layers.size(); ++i)
    json += (i ? "," : "") + std::string(R"({"digest":")") + layers[i] + "\"}";
  return json + "]}";
}

// {"schemaVersion":2,"manifests":[{"digest":...},...]}
inline std::string index_json(const std::vector<std::string>& children) {
  std::string json = R"({"schemaVersion":2,"manifests":[)";
  for (std::size_t i = 0; i < children.size(); ++i)
    json += (i ? "," : "") + std::string(R"({"digest":")") + children[i] + "\"}";
  return json + "]}";
}

// While it lives the process can open no file or directory: a stand-in for
// a server at its descriptor limit.
class fd_exhaustion {
 public:
  // Leaves spare descriptors free.
  explicit fd_exhaustion(int spare = 0) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    if (low.rlim_cur > 1024) low.rlim_cur = 1024;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
    for (; spare > 0 && !fds_.empty(); --spare) {
      close(fds_.back());
      fds_.pop_back();
    }
  }
  ~fd_exhaustion() {
    for (int fd : fds_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  fd_exhaustion(const fd_exhaustion&) = delete;
  fd_exhaustion& operator=(const fd_exhaustion&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> fds_;
};

// A chain of directories below parent/name whose full path is longer than
// any path the library builds, so that the library cannot remove it: a
// stand-in for a deletion that fails part-way. Removed on destruction.
class undeletable_tree {
 public:
  undeletable_tree(const std::string& parent, const std::string& name) : parent_(parent), name_(name) {
    mkdir((parent + "/" + name).c_str(), 0755);
    int fd = open((parent + "/" + name).c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    const std::string level(250, 'd');
    for (int i = 0; i < 20 && fd >= 0; ++i) {
      mkdirat(fd, level.c_str(), 0755);
      int next = openat(fd, level.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    if (fd >= 0) close(fd);
  }
  ~undeletable_tree() {
    int fd = open(parent_.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    remove_at(fd, name_.c_str());
    close(fd);
  }
  undeletable_tree(const undeletable_tree&) = delete;
  undeletable_tree& operator=(const undeletable_tree&) = delete;

 private:
  static void remove_at(int parent, const char* name) {
    int fd = openat(parent, name, O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      DIR* dir = fdopendir(fd);
      while (dirent* entry = readdir(dir)) {
        std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (entry->d_type == DT_DIR) remove_at(dirfd(dir), child.c_str());
        else unlinkat(dirfd(dir), child.c_str(), 0);
      }
      closedir(dir);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
  }

  std::string parent_;
  std::string name_;
};

class manifest_test : public store_test {
 protected:
  // Stores body under reference; returns the digest, or "" on failure (the
  // message is then the last error).
  std::string put(const std::string& repo, const std::string& reference, const std::string& body,
                  const char* content_type = nullptr) {
    char digest[72] = "";
    if (reg_manifest_put(repo.c_str(), reference.c_str(), body.data(), body.size(),
                         content_type, digest) != 0)
      return "";
    return digest;
  }

  // An image manifest whose config and layer blobs are pushed first; seed
  // makes it unique.
  std::string image(const std::string& seed, int layers = 1) {
    std::vector<std::string> digests;
    for (int i = 0; i < layers; ++i) digests.push_back(push_blob(seed + " layer " + std::to_string(i)));
    return image_json(push_blob(seed + " config"), digests);
  }

  // The manifest can be fetched by reference.
  bool fetchable(const std::string& repo, const std::string& reference) {
    char type[127], digest[72];
    return reg_manifest_get(repo.c_str(), reference.c_str(), type, digest) != nullptr;
  }

  // Pushes a fresh image manifest under reference and returns its digest.
  std::string push_image(const std::string& repo, const std::string& reference,
                         const std::string& seed) {
    std::string digest = put(repo, reference, image(seed));
    EXPECT_FALSE(digest.empty()) << reg_storage_last_error();
    return digest;
  }

  // Paths below the manifests directory of repo.
  std::string m(const std::string& repo, const std::string& relative = "") const {
    return tree.manifests_dir(repo) + (relative.empty() ? "" : "/" + relative);
  }
  // The files of the manifest with digest reference digest.
  std::string body_file(const std::string& repo, const std::string& digest) const {
    return tree.body_path(repo, digest.substr(7));
  }
  std::string ct_file(const std::string& repo, const std::string& digest) const {
    return tree.ct_path(repo, digest.substr(7));
  }
  std::string rev_link(const std::string& repo, const std::string& digest) const {
    return tree.rev_link_path(repo, digest.substr(7));
  }
  std::string tag_link(const std::string& repo, const std::string& tag) const {
    return tree.tag_link_path(repo, tag);
  }
};

}  // namespace quendral_test
