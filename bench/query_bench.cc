// Listing and query costs on generated stores, each against an I/O floor
// measured in the same iteration: a bare walk that makes the same directory
// listings, stats and reads as the operation, with no JSON and no sorting.
// - the catalog of a store of many repositories: its first page of 100 and
//   the whole list, against the discovery walk;
// - the tag list of one repository with many tags, against listing its tags
//   directory and reading every tag link;
// - the statistics of a store of many blobs, against the discovery walks,
//   the tag link reads and a stat of every blob and upload;
// - the referrers of a subject over many manifests of which a few refer to
//   it, against the discovery walk, reading every manifest body and tag link
//   and the content-type files of the referrers.
// Each benchmark reports its own time, the floor's time and their ratio.
//
// Sizes, from the environment of this program:
//   QUENDRAL_BENCH_REPOS      repositories in the catalog store (default 10000)
//   QUENDRAL_BENCH_TAGS       tags of the tag-list repository (default 10000)
//   QUENDRAL_BENCH_BLOBS      blobs in the statistics store (default 100000)
//   QUENDRAL_BENCH_MANIFESTS  manifests in the referrers store (default 10000)
//   QUENDRAL_BENCH_REFERRING  of which refer to the subject (default 10)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <quendral/reg_storage.h>

#include "bench_support.h"

namespace {

using bench_support::clock_type;
using bench_support::env_size;
using bench_support::seconds_since;
using bench_support::write_file;

namespace fs = std::filesystem;

// ---- Building stores --------------------------------------------------------

void make_dirs(const std::string& path) { fs::create_directories(path); }

// 64 hex digits that differ for each (kind, i).
std::string hex_for(unsigned kind, std::size_t i) {
  char hex[65];
  std::snprintf(hex, sizeof hex, "%08x%056zx", kind, i * 2654435761u + 12345);
  return hex;
}

// A storage tree below the temporary directory, built once and removed when
// the program ends.
class bench_root {
 public:
  explicit bench_root(const std::function<void(const std::string&)>& build) {
    root_ = bench_support::make_temp_dir("quendral-query-bench-");
    if (reg_storage_init(root_.c_str()) != 0) throw std::runtime_error(reg_storage_last_error());
    build(root_);
  }
  ~bench_root() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& path() const { return root_; }
  // Opens the store on this tree.
  void open() const {
    if (reg_storage_init(root_.c_str()) != 0) throw std::runtime_error(reg_storage_last_error());
  }

 private:
  std::string root_;
};

// A repository's manifests directory, created.
std::string make_repo(const std::string& root, const std::string& repo) {
  std::string dir = root + "/repositories/" + repo + "/_manifests";
  make_dirs(dir);
  return dir;
}

void make_tag(const std::string& manifests, const std::string& tag, const std::string& hex) {
  std::string dir = manifests + "/tags/" + tag + "/current";
  make_dirs(dir);
  write_file(dir + "/link", "sha256:" + hex);
}

// Namespaces of 100 repositories each: ns000/app000, ns000/app001, ...
std::string repo_name(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "ns%03zu/app%03zu", i / 100, i % 100);
  return name;
}

std::string tag_name(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "t%zu", i);
  return name;
}

const bench_root& catalog_store() {
  static const bench_root store([](const std::string& root) {
    const std::size_t repos = env_size("QUENDRAL_BENCH_REPOS", 10000);
    for (std::size_t i = 0; i < repos; ++i) make_repo(root, repo_name(i));
  });
  return store;
}

const bench_root& tags_store() {
  static const bench_root store([](const std::string& root) {
    const std::size_t tags = env_size("QUENDRAL_BENCH_TAGS", 10000);
    const std::string manifests = make_repo(root, "library/app");
    for (std::size_t i = 0; i < tags; ++i)
      make_tag(manifests, "v1." + std::to_string(i), hex_for(1, i));
  });
  return store;
}

// Blobs spread over the 256 prefix directories, a few repositories with
// tags, and a few uploads.
const bench_root& stats_store() {
  static const bench_root store([](const std::string& root) {
    const std::size_t blobs = env_size("QUENDRAL_BENCH_BLOBS", 100000);
    const std::string payload(1024, 'b');
    for (std::size_t i = 0; i < blobs; ++i) {
      std::string hex = hex_for(2, i);
      hex[0] = "0123456789abcdef"[i % 16];
      hex[1] = "0123456789abcdef"[(i / 16) % 16];
      std::string dir = root + "/blobs/sha256/" + hex.substr(0, 2);
      if (i < 256) make_dirs(dir);
      write_file(dir + "/" + hex, std::string_view(payload).substr(0, i % payload.size()));
    }
    for (std::size_t r = 0; r < 20; ++r) {
      const std::string manifests = make_repo(root, repo_name(r));
      for (std::size_t t = 0; t < 20; ++t) make_tag(manifests, tag_name(t), hex_for(3, t));
    }
    for (std::size_t u = 0; u < 20; ++u)
      write_file(root + "/uploads/" + hex_for(4, u).substr(0, 36) + ".part", payload);
  });
  return store;
}

std::string subject_hex() { return hex_for(5, 0); }

// An image manifest of about a kilobyte; refers to the subject through its
// config when referring is set.
std::string manifest_body(std::size_t i, bool referring) {
  std::string body =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
      R"("config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:)" +
      (referring ? subject_hex() : hex_for(6, i)) + R"(","size":1469},"layers":[)";
  for (int l = 0; l < 5; ++l) {
    if (l > 0) body += ",";
    body += R"({"mediaType":"application/vnd.oci.image.layer.v1.tar+gzip","digest":"sha256:)" +
            hex_for(7, i * 8 + l) + R"(","size":)" + std::to_string(1000000 + i + l) + "}";
  }
  return body + "]}";
}

// Manifests spread over repositories of 100, one tag each; the referring
// ones are spread over the store.
const bench_root& referrers_store() {
  static const bench_root store([](const std::string& root) {
    const std::size_t count = env_size("QUENDRAL_BENCH_MANIFESTS", 10000);
    const std::size_t referring = env_size("QUENDRAL_BENCH_REFERRING", 10);
    const std::size_t every =
        referring == 0 ? count + 1 : std::max<std::size_t>(count / referring, 1);
    const std::string subject = subject_hex();
    make_dirs(root + "/blobs/sha256/" + subject.substr(0, 2));
    write_file(root + "/blobs/sha256/" + subject.substr(0, 2) + "/" + subject, "{}");
    std::string manifests;
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 100 == 0) manifests = make_repo(root, repo_name(i / 100));
      const std::string body = manifest_body(i, i % every == every / 2 && i / every < referring);
      const std::string hex = hex_for(8, i);  // the name stands for the digest
      write_file(manifests + "/" + hex, body);
      write_file(manifests + "/" + hex + ".ct", "application/vnd.oci.image.manifest.v1+json");
      make_dirs(manifests + "/revisions/sha256/" + hex);
      write_file(manifests + "/revisions/sha256/" + hex + "/link", "sha256:" + hex);
      make_tag(manifests, tag_name(i % 100), hex);
    }
  });
  return store;
}

// ---- The floors: bare walks over the same files ----------------------------------

struct dir_closer {
  void operator()(DIR* d) const { ::closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

bool entry_is_dir(DIR* dir, const dirent* ent) {
  if (ent->d_type == DT_DIR) return true;
  if (ent->d_type != DT_UNKNOWN && ent->d_type != DT_LNK) return false;
  struct stat st;
  return ::fstatat(::dirfd(dir), ent->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls fn(path, name, is_dir) for each entry of dir.
template <class Fn>
void each_entry(const std::string& dir, Fn&& fn) {
  dir_ptr d(::opendir(dir.c_str()));
  if (!d) return;
  while (dirent* ent = ::readdir(d.get())) {
    if (is_dot(ent->d_name)) continue;
    fn(dir + "/" + ent->d_name, ent->d_name, entry_is_dir(d.get(), ent));
  }
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The discovery walk: every directory below repositories but the manifests
// directories, and a stat of the manifests directory of each.
void walk_repos(const std::string& dir, std::vector<std::string>& repo_dirs) {
  each_entry(dir, [&](const std::string& path, const char* name, bool is_dir) {
    if (!is_dir || std::strcmp(name, "_manifests") == 0) return;
    if (is_directory(path + "/_manifests")) repo_dirs.push_back(path);
    walk_repos(path, repo_dirs);
  });
}

std::vector<std::string> floor_repos(const std::string& root) {
  std::vector<std::string> repo_dirs;
  walk_repos(root + "/repositories", repo_dirs);
  return repo_dirs;
}

// Reads at most size bytes of a file; -1 when it cannot be read.
ssize_t read_some(const std::string& path, char* buf, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buf, size);
  ::close(fd);
  return n;
}

// Reads the link of every tag directory.
std::size_t floor_tag_links(const std::string& tags_dir) {
  std::size_t readable = 0;
  each_entry(tags_dir, [&](const std::string& path, const char*, bool is_dir) {
    char link[128];
    if (is_dir && read_some(path + "/current/link", link, sizeof link - 1) >= 0) ++readable;
  });
  return readable;
}

// A stat of every file of a directory.
std::int64_t floor_tally(const std::string& dir) {
  std::int64_t bytes = 0;
  each_entry(dir, [&](const std::string& path, const char*, bool is_dir) {
    struct stat st;
    if (!is_dir && ::stat(path.c_str(), &st) == 0) bytes += st.st_size;
  });
  return bytes;
}

std::int64_t floor_stats(const std::string& root) {
  std::int64_t sum = static_cast<std::int64_t>(floor_repos(root).size());
  each_entry(root + "/blobs/sha256", [&](const std::string& path, const char*, bool is_dir) {
    if (is_dir) sum += floor_tally(path);
  });
  for (const std::string& repo : floor_repos(root))
    sum += static_cast<std::int64_t>(floor_tag_links(repo + "/_manifests/tags"));
  return sum + floor_tally(root + "/uploads");
}

// Reads a whole file the way a body is read: open, size, read, close.
bool read_whole(const std::string& path, std::vector<char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    buf.resize(static_cast<std::size_t>(st.st_size) + 1);
    ok = ::read(fd, buf.data(), static_cast<std::size_t>(st.st_size)) == st.st_size;
  }
  ::close(fd);
  return ok;
}

std::size_t floor_referrers(const std::string& root) {
  const std::string subject = subject_hex();
  struct stat st;
  std::size_t found =
      ::stat((root + "/blobs/sha256/" + subject.substr(0, 2) + "/" + subject).c_str(), &st) == 0;
  std::vector<std::string> repos = floor_repos(root);
  std::vector<char> body;
  for (const std::string& repo : repos) {
    each_entry(repo + "/_manifests", [&](const std::string& path, const char* name, bool is_dir) {
      if (is_dir || std::strlen(name) != 64 || !read_whole(path, body)) return;
      if (std::string_view(body.data(), body.size()).find(subject) == std::string_view::npos)
        return;
      char ct[161];
      found += read_some(path + ".ct", ct, sizeof ct - 1) > 0;
    });
  }
  for (const std::string& repo : repos) found += floor_tag_links(repo + "/_manifests/tags");
  return found;
}

// ---- Benchmarks -------------------------------------------------------------

// Times ours and the floor alternately in each iteration.
template <class Ours, class Floor>
void run_against_floor(benchmark::State& state, const bench_root& store, Ours&& ours,
                       Floor&& floor) {
  store.open();
  double ours_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    auto start = clock_type::now();
    const char* doc = ours();
    double took = seconds_since(start);
    if (doc == nullptr) return state.SkipWithError(reg_storage_last_error());
    benchmark::DoNotOptimize(doc);
    start = clock_type::now();
    benchmark::DoNotOptimize(floor(store.path()));
    floor_s += seconds_since(start);
    ours_s += took;
    state.SetIterationTime(took);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_s / n * 1e3;
  state.counters["floor_ms"] = floor_s / n * 1e3;
  state.counters["ratio"] = ours_s / floor_s;
  reg_storage_cleanup();
}

void BM_CatalogPage100(benchmark::State& state) {
  run_against_floor(
      state, catalog_store(),
      [] {
        int has_more = 0;
        char last[256];
        return reg_catalog_json_page(100, nullptr, &has_more, last, sizeof last);
      },
      floor_repos);
}

void BM_CatalogWhole(benchmark::State& state) {
  run_against_floor(
      state, catalog_store(), [] { return reg_catalog_json(0, nullptr); }, floor_repos);
}

void BM_TagsList(benchmark::State& state) {
  run_against_floor(
      state, tags_store(), [] { return reg_tags_list_json("library/app"); },
      [](const std::string& root) {
        return floor_tag_links(root + "/repositories/library/app/_manifests/tags");
      });
}

void BM_Stats(benchmark::State& state) {
  run_against_floor(
      state, stats_store(), [] { return reg_storage_get_stats_json(); }, floor_stats);
}

void BM_Referrers(benchmark::State& state) {
  const std::string subject = "sha256:" + subject_hex();
  run_against_floor(
      state, referrers_store(), [&] { return reg_referrers_json(subject.c_str()); },
      floor_referrers);
}

BENCHMARK(BM_CatalogPage100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogWhole)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagsList)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Referrers)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
