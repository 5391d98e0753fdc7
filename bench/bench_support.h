// Helpers shared by the benchmark programs: sizes from the environment of
// the benchmark program (never of the library), a wall-clock stopwatch, the
// peak resident size, digests by the library's own SHA-256, files written
// straight into a tree, and a storage root below the temporary directory for
// the life of the program.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <quendral/reg_storage.h>
#include <quendral/sha256.h>

namespace bench_support {

using clock_type = std::chrono::steady_clock;

inline std::size_t env_size(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

inline double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Peak resident size of the process so far, in KiB.
inline long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The 64 lower-case hex digits of a 32-byte hash.
inline std::string hex_of_hash(const std::uint8_t (&hash)[32]) {
  std::string hex;
  for (std::uint8_t b : hash) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

// The 64 hex digits of the SHA-256 of bytes, and its digest reference.
inline std::string hex_of(std::string_view bytes) {
  sha256_ctx ctx;
  std::uint8_t hash[32];
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.data(), bytes.size());
  sha256_final(&ctx, hash);
  return hex_of_hash(hash);
}
inline std::string digest_of(std::string_view bytes) { return "sha256:" + hex_of(bytes); }

// Creates or truncates the file at path and writes bytes to it through one
// descriptor; throws when that fails.
inline void write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (::close(fd) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

// A fresh directory named <prefix>XXXXXX below the temporary directory,
// removed with its contents on destruction.
inline std::filesystem::path make_temp_dir(const char* prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// A store opened on a fresh temporary root.
class bench_store {
 public:
  explicit bench_store(const char* prefix = "quendral-bench-") : root_(make_temp_dir(prefix)) {
    if (reg_storage_init(root_.c_str()) != 0) throw std::runtime_error(reg_storage_last_error());
  }
  ~bench_store() {
    reg_storage_cleanup();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  bench_store(const bench_store&) = delete;
  bench_store& operator=(const bench_store&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The store of a benchmark program, opened on first use.
inline bench_store& store() {
  static bench_store s;
  return s;
}

}  // namespace bench_support
