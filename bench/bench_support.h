// Helpers shared by the benchmark programs: sizes from the environment of
// the benchmark program (never of the library), a wall-clock stopwatch, and
// a storage root below the temporary directory for the life of the program.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <quendral/reg_storage.h>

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
