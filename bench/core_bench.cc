// list_dir over a directory of many entries, against a bare readdir loop
// over the same directory in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/fs.h"

namespace {

constexpr int kEntries = 100000;

// A directory of kEntries empty files (one in a hundred a directory), made
// once per process.
const std::string& big_dir() {
  static const std::string path = [] {
    const std::string tmpl = bench_support::make_temp_dir("quendral-bench-");
    for (int i = 0; i < kEntries; ++i) {
      char name[4096];
      std::snprintf(name, sizeof name, "%s/%064x", tmpl.c_str(), i);
      if (i % 100 == 0) {
        ::mkdir(name, 0755);
      } else {
        int fd = ::open(name, O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
    std::atexit([] { std::filesystem::remove_all(big_dir()); });
    return tmpl;
  }();
  return path;
}

void BM_BareReaddir(benchmark::State& state) {
  const std::string& dir = big_dir();
  for (auto _ : state) {
    DIR* d = ::opendir(dir.c_str());
    std::size_t n = 0;
    while (struct dirent* ent = ::readdir(d)) {
      benchmark::DoNotOptimize(ent->d_name[0]);
      benchmark::DoNotOptimize(ent->d_type);
      ++n;
    }
    ::closedir(d);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_BareReaddir)->Unit(benchmark::kMillisecond);

void BM_ListDir(benchmark::State& state) {
  const std::string& dir = big_dir();
  quendral::dir_listing listing;
  for (auto _ : state) {
    quendral::list_dir(dir.c_str(), listing);
    benchmark::DoNotOptimize(listing.count);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListDir)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
