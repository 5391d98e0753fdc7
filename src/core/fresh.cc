#include "core/fresh.h"

namespace quendral {

int read_file_fresh(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len) {
  refresh_parent(path);
  return read_file(path, buf, buf_size, out_len);
}

}  // namespace quendral
