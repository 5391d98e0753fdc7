#include "core/repo_pages.h"

#include <cstdint>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_set>

#include "core/context.h"
#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

namespace {

// A repository name has at most 255 bytes, so no repository can lie below a
// directory whose name is already longer than 253.
constexpr std::size_t kMaxDescendNameLength = 253;

// Whether every name in the tree of name (name itself, and name + "/"
// followed by anything) sorts at or before last.
bool tree_before(std::string_view name, std::string_view last) {
  if (last.empty() || name >= last) return false;
  // name <= last: the names below it, name + "/" + anything, sort before
  // last unless last itself lies below name, or name + "/" sorts after it.
  if (last.size() > name.size() && last.starts_with(name)) return last[name.size()] > '/';
  return true;
}

class page_walk {
 public:
  page_walk(const std::string& last, std::size_t count) : last_(last), count_(count) {}

  std::vector<std::string> run() {
    path_buf top;
    repositories_dir(top.data);
    top_ = top.data;
    enter("");
    while (!pending_.empty() && names_.size() < count_) {
      std::string name = pending_.top();
      pending_.pop();
      visit(name);
    }
    return std::move(names_);
  }

 private:
  std::string path_of(const std::string& name) const {
    return name.empty() ? top_ : top_ + "/" + name;
  }

  // Names name if it is a repository after the cursor, then queues what it
  // holds.
  void visit(const std::string& name) {
    const std::string path = path_of(name);
    if (std::string_view(name) > last_ &&
        stat_path((path + "/" + std::string(kManifestsDirName)).c_str()).is_dir)
      names_.push_back(name);
    if (name.size() <= kMaxDescendNameLength) enter(name);
  }

  void enter(const std::string& name) {
    dir_listing listing;
    if (list_dir(path_of(name).c_str(), listing) != 0) return;
    if (!entered_.insert({listing.dev, listing.ino}).second) return;
    const std::size_t dir_length = path_of(name).size();
    for (const dir_entry& entry : listing.entries) {
      if (!entry.is_dir || is_manifests_dir_name(entry.name)) continue;
      // A path the library could not build holds nothing it can reach.
      if (dir_length + 1 + entry.name.size() + 1 + kManifestsDirName.size() >= kPathCapacity)
        continue;
      std::string child = name.empty() ? entry.name : name + "/" + entry.name;
      if (tree_before(child, last_)) continue;
      pending_.push(std::move(child));
    }
  }

  struct dir_id_hash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
      return std::hash<std::uint64_t>{}(id.second * 0x9e3779b97f4a7c15ULL ^ id.first);
    }
  };

  std::string_view last_;
  std::size_t count_;
  std::string top_;
  std::vector<std::string> names_;
  std::priority_queue<std::string, std::vector<std::string>, std::greater<>> pending_;
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, dir_id_hash> entered_;
};

}  // namespace

std::vector<std::string> repos_after(const std::string& last, std::size_t count) {
  return page_walk(last, count).run();
}

}  // namespace quendral
