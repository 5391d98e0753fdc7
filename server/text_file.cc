/*
 * Reads a file in 16384-byte pieces into a string, replacing what it held.
 */
#include "text_file.h"

#include <cstdio>
#include <memory>

namespace quendral::server {

bool read_whole_file(const std::string& path, std::string& out) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  out.clear();
  char buffer[16384];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) out.append(buffer, n);
  // fread returns 0 at the end and on an error alike; ferror tells which.
  return std::ferror(f.get()) == 0;
}

}  // namespace quendral::server
