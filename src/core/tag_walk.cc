/*
 * Reads tag link files, either one by repository and tag name or lazily during a walk over a
 * directory listed once. The walk reuses a single entry, which reset() points at each tag in turn.
 * Both routes share one reader that chooses cached or fresh reading.
 */
#include "core/tag_walk.h"

#include <cerrno>

#include "core/fresh.h"

namespace quendral {

namespace {

int read_link_file(const char* path, char* buf, std::uint64_t* len, link_reading how) {
  return how == link_reading::fresh ? read_file_fresh(path, buf, kLinkReadSize, len)
                                    : read_file(path, buf, kLinkReadSize, len);
}

}  // namespace

std::optional<std::string_view> read_tag_link(const char* repo_name, const char* tag,
                                              char (&buf)[kLinkReadSize], link_reading how) {
  path_buf path;
  manifest_tag_path(repo_name, tag, path.data);
  std::uint64_t len = 0;
  if (read_link_file(path, buf, &len, how) != 0) return std::nullopt;
  return std::string_view(buf, static_cast<std::size_t>(len));
}

// Keeps a pointer to name, not a copy, so the string must outlive the entry's use of it.
void tag_entry::reset(const std::string& name) {
  name_ = &name;
  tag_link_in(dir_, name, path_.data);
  read_ = false;
  error_ = 0;
  len_ = 0;
}

std::optional<std::string_view> tag_entry::link() {
  if (!read_) {
    read_ = true;
    error_ = read_link_file(path_, text_, &len_, how_) == 0 ? 0 : errno;
  }
  if (error_ != 0) {
    // A failed read is not retried; errno is set again because calls made since may have changed
    // it.
    errno = error_;
    return std::nullopt;
  }
  return std::string_view(text_, static_cast<std::size_t>(len_));
}

tag_dir::tag_dir(const char* repo_name, link_reading how) : how_(how) {
  manifest_tags_dir(repo_name, path_.data);
  // Nothing that may change errno can come between this call and the test of it below.
  listed_ = list_dir(path_, listing_) == 0;
  // A listing that failed for another reason than absence may still have
  // met a directory (one that cannot be read).
  present_ = listed_ || (errno != ENOENT && is_directory(path_));
}

}  // namespace quendral
