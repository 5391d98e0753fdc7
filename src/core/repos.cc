#include "core/repos.h"

#include <cerrno>
#include <cstdint>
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

struct dir_id {
  std::uint64_t dev;
  std::uint64_t ino;
  bool operator==(const dir_id&) const = default;
};

struct dir_id_hash {
  std::size_t operator()(const dir_id& id) const {
    return std::hash<std::uint64_t>{}(id.ino * 0x9e3779b97f4a7c15ULL ^ id.dev);
  }
};

// One directory being walked: its listing and the next entry to take.
struct walk_frame {
  std::string path;
  std::string prefix;
  dir_listing listing;
  std::size_t next = 0;
};

// The walk keeps its directories on the heap, in an explicit stack, so that
// its stack use does not grow with the depth of the tree. Every directory
// is walked once: one reached again through another path (a symbolic link
// to a directory already walked, or to one the walk is inside) is named if
// it is a repository but not walked again, so that neither a loop of links
// nor a chain of directories each linking twice to the next can make the
// walk go round or multiply.
class repo_walk {
 public:
  repo_walk(std::vector<std::string>& names, std::string* unlistable)
      : names_(names), unlistable_(unlistable) {}

  void run(const char* top, const std::string& prefix) {
    enter(top, prefix);
    while (!stack_.empty()) {
      walk_frame& frame = stack_.back();
      if (frame.next == frame.listing.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const dir_entry& entry = frame.listing.entries[frame.next++];
      std::string name = frame.prefix.empty() ? entry.name : frame.prefix + "/" + entry.name;
      if (entry.unexamined) {
        missed(name);
        continue;
      }
      if (!entry.is_dir || is_manifests_dir_name(entry.name)) continue;
      std::string child = frame.path + "/" + entry.name;
      // A path the library could not build holds nothing it can reach.
      if (child.size() + 1 + kManifestsDirName.size() >= kPathCapacity) continue;
      visit(std::move(child), std::move(name));
    }
  }

 private:
  // Names child if it is a repository, then walks it; frame references
  // are not valid after this.
  void visit(std::string child, std::string name) {
    scratch_.assign(child).append(1, '/').append(kManifestsDirName);
    file_info manifests = stat_path(scratch_.c_str());
    if (manifests.is_dir) {
      names_.push_back(name);
    } else if (!manifests.exists && manifests.error != ENOENT) {
      missed(name);
    }
    if (name.size() <= kMaxDescendNameLength) enter(std::move(child), std::move(name));
  }

  void enter(std::string path, std::string prefix) {
    walk_frame frame;
    if (list_dir(path.c_str(), frame.listing) != 0) {
      // A directory that is gone holds nothing; one that is there but
      // cannot be read may hold repositories.
      if (errno != ENOENT) missed(prefix.empty() ? "." : prefix);
      return;
    }
    if (!walked_.insert(dir_id{frame.listing.dev, frame.listing.ino}).second) return;
    frame.path = std::move(path);
    frame.prefix = std::move(prefix);
    stack_.push_back(std::move(frame));
  }

  void missed(const std::string& where) {
    if (unlistable_ != nullptr && unlistable_->empty()) *unlistable_ = where;
  }

  std::vector<std::string>& names_;
  std::string* unlistable_;
  std::vector<walk_frame> stack_;
  std::unordered_set<dir_id, dir_id_hash> walked_;
  std::string scratch_;
};

}  // namespace

void collect_repos_recursive(const char* dir_path, const std::string& prefix,
                             std::vector<std::string>& names, int /*depth*/,
                             std::string* unlistable) {
  repo_walk(names, unlistable).run(dir_path, prefix);
}

std::vector<std::string> collect_repos(std::string* unlistable) {
  std::vector<std::string> names;
  path_buf top;
  repositories_dir(top.data);
  collect_repos_recursive(top, "", names, 0, unlistable);
  return names;
}

}  // namespace quendral
