// One listing page on a large store against the same page on a small one,
// measured in the same run: the large store holds QUENDRAL_BENCH_LARGE_REPOS
// repositories (default 100,000), the small one QUENDRAL_BENCH_SMALL_REPOS
// (default 200), both with names of about 200 bytes, in one of two layouts:
// - nested: 50 teams, each holding its share of the repositories
//   ("team07/xxx...-0001234");
// - flat: every repository at the top of the repositories directory.
// For each it times, per call:
// - catalog_first: the catalog's first page of 100 names;
// - catalog_cursor: a page of 100 after a cursor half-way through the store;
// - tags: the existence check and the tag list of one repository without
//   tags, as the server answers GET /v2/NAME/tags/list.
// Each benchmark reports the large store's time, the small store's and
// their ratio (large / small) as counters.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <quendral/reg_storage.h>

#include "bench_support.h"

namespace {

using bench_support::clock_type;
using bench_support::seconds_since;

constexpr int kPage = 100;

// The name of repository i of a store: about 200 bytes, "team%02d/" first
// in the nested layout.
std::string repo_name(std::size_t i, bool nested) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "-%07zu", i);
  std::string base = std::string(180, 'x') + tail;
  if (!nested) return "r" + base + "-flat-layout";
  char team[16];
  std::snprintf(team, sizeof team, "team%02zu/", i % 50);
  return team + base;
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + path);
}

// A store of count empty repositories, made directly in the tree.
class store {
 public:
  store(std::size_t count, bool nested) : count_(count), nested_(nested) {
    root_ = bench_support::make_temp_dir("quendral-listing-bench-");
    if (reg_storage_init(root_.c_str()) != 0) throw std::runtime_error(reg_storage_last_error());
    const std::string top = root_.string() + "/repositories/";
    if (nested)
      for (int t = 0; t < 50; ++t) {
        char team[16];
        std::snprintf(team, sizeof team, "team%02d", t);
        make_dir(top + team);
      }
    for (std::size_t i = 0; i < count; ++i) {
      const std::string dir = top + repo_name(i, nested);
      make_dir(dir);
      make_dir(dir + "/_manifests");
    }
  }
  ~store() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void open() const {
    if (reg_storage_init(root_.c_str()) != 0) throw std::runtime_error(reg_storage_last_error());
  }
  std::size_t count() const { return count_; }
  bool nested() const { return nested_; }

 private:
  std::filesystem::path root_;
  std::size_t count_;
  bool nested_;
};

const store& large(bool nested) {
  static std::unique_ptr<store> stores[2];
  auto& s = stores[nested ? 1 : 0];
  if (!s) s = std::make_unique<store>(bench_support::env_size("QUENDRAL_BENCH_LARGE_REPOS", 100000), nested);
  return *s;
}

const store& small(bool nested) {
  static std::unique_ptr<store> stores[2];
  auto& s = stores[nested ? 1 : 0];
  if (!s) s = std::make_unique<store>(bench_support::env_size("QUENDRAL_BENCH_SMALL_REPOS", 200), nested);
  return *s;
}

using listing = std::function<void(const store&)>;

void catalog_first(const store&) {
  int more = 0;
  char last[256];
  if (reg_catalog_json_page(kPage, nullptr, &more, last, sizeof last) == nullptr || !more)
    throw std::runtime_error("catalog page failed");
}

void catalog_cursor(const store& s) {
  const std::string cursor = repo_name(s.count() / 2, s.nested());
  int more = 0;
  char last[256];
  if (reg_catalog_json_page(kPage, cursor.c_str(), &more, last, sizeof last) == nullptr)
    throw std::runtime_error("catalog page failed");
}

void tags(const store& s) {
  const std::string name = repo_name(s.count() / 3, s.nested());
  if (reg_repo_exists(name.c_str()) != 1) throw std::runtime_error("repository missing");
  int more = 0;
  char last[256];
  if (reg_tags_list_json_page(name.c_str(), kPage, nullptr, &more, last, sizeof last) == nullptr)
    throw std::runtime_error("tag list failed");
}

// The mean seconds of one call on s over the state's iterations.
double time_on(const store& s, const listing& call, std::size_t calls) {
  s.open();
  auto start = clock_type::now();
  for (std::size_t i = 0; i < calls; ++i) call(s);
  return seconds_since(start) / static_cast<double>(calls);
}

void run(benchmark::State& state, const listing& call, bool nested) {
  const store& big = large(nested);
  const store& little = small(nested);
  double big_total = 0, little_total = 0;
  for (auto _ : state) {
    big_total += time_on(big, call, 5);
    little_total += time_on(little, call, 5);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["large_ms"] = big_total / n * 1e3;
  state.counters["small_ms"] = little_total / n * 1e3;
  state.counters["ratio"] = little_total > 0 ? big_total / little_total : 0;
}

BENCHMARK_CAPTURE(run, catalog_first_nested, catalog_first, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, catalog_cursor_nested, catalog_cursor, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, tags_nested, tags, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, catalog_first_flat, catalog_first, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, catalog_cursor_flat, catalog_cursor, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, tags_flat, tags, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
