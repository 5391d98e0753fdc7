#include "core/fresh.h"

#include <cstring>

#include "core/paths.h"

namespace quendral {

void refresh_entries(const char* dir) {
  dir_listing listing;
  list_dir(dir, listing);
}

void refresh_parent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return;
  path_buf parent;
  std::size_t len = static_cast<std::size_t>(slash - path);
  std::memcpy(parent.data, path, len);
  parent.data[len] = '\0';
  refresh_entries(parent);
}

int read_file_fresh(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len) {
  refresh_parent(path);
  return read_file(path, buf, buf_size, out_len);
}

}  // namespace quendral
