// Reading a small settings file (users, certificates) whole.
#pragma once

#include <string>

namespace quendral::server {

// The whole content of path in out; false when it cannot be opened or read
// (a directory included).
bool read_whole_file(const std::string& path, std::string& out);

}  // namespace quendral::server
