// The tags of one repository: the entries of its tags directory that are
// directories (a symbolic link to one included), each with the text of its
// link file, read only when a caller asks for it. What a link must hold for
// its tag to count is each caller's own test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest_text.h"
#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

// How links are read. A decision taken under the repository lock (what to
// remove) reads each link as it is now, after refreshing what a client of a
// network file system caches of it; a query takes the cached answer.
enum class link_reading { cached, fresh };

// Reads the link of a tag into buf: at most kLinkReadSize - 1 bytes and
// a NUL. nullopt, with errno set (ENOENT when there is no link), when it
// cannot be read.
std::optional<std::string_view> read_tag_link(const char* repo_name, const char* tag,
                                              char (&buf)[kLinkReadSize],
                                              link_reading how = link_reading::cached);

// One tag met by a walk; valid during the visit only.
class tag_entry {
 public:
  tag_entry(const char* tags_dir, link_reading how) : dir_(tags_dir), how_(how) {}

  const std::string& name() const { return *name_; }
  // The tag's link file.
  const char* link_path() const { return path_; }
  // The text of the link, read at the first call: at most
  // kLinkReadSize - 1 bytes. nullopt when it cannot be read; error()
  // then says why (ENOENT when there is no link).
  std::optional<std::string_view> link();
  int error() const { return error_; }

  // Moves on to the tag of that name.
  void reset(const std::string& name);

 private:
  const char* dir_;
  link_reading how_;
  const std::string* name_ = nullptr;
  path_buf path_;
  bool read_ = false;
  int error_ = 0;
  std::uint64_t len_ = 0;
  char text_[kLinkReadSize];
};

// The tags directory of one repository, listed once when made.
class tag_dir {
 public:
  explicit tag_dir(const char* repo_name, link_reading how = link_reading::cached);

  const char* path() const { return path_; }
  // False when the repository has no tags directory.
  bool present() const { return present_; }
  // False when it could not be listed; present() && !listed() means that
  // the tags are unknown, which no caller may take for no tags.
  bool listed() const { return listed_; }
  // Every listed entry, tags or not.
  const dir_listing& listing() const { return listing_; }

  // Calls visit(tag_entry&) for each tag in directory order while it
  // returns true. False when visit stopped the walk.
  template <class Visit>
  bool for_each(Visit&& visit) const {
    tag_entry tag(path_, how_);
    for (const dir_entry& entry : listing_.entries) {
      if (!entry.is_dir) continue;
      tag.reset(entry.name);
      if (!visit(tag)) return false;
    }
    return true;
  }

 private:
  path_buf path_;
  dir_listing listing_;
  link_reading how_;
  bool present_ = false;
  bool listed_ = false;
};

}  // namespace quendral
