// Maintenance costs, each against an I/O floor measured in the same
// iteration on its own fresh copy of the same store:
// - a garbage collection (dry run and real run) against a bare walk that
//   lists the same directories, reads every manifest body and stats every
//   blob (and, for the real run, unlinks the unreferenced blobs and removes
//   the emptied prefix directories);
// - a retention pass (dry run and real run) against a bare walk that lists
//   every tags directory and stats and reads every tag link (and, for the
//   real run, unlinks the selected links and the files of their manifests).
// - a dry-run collection of a store whose indexes name digests chosen to
//   collide (they share their first 56 hex digits) against the same
//   collection of a store whose indexes name as many hash outputs.
// Reported per benchmark: its time, the floor's time and their ratio, the
// peak of the heap (operator new) and the growth of the resident set during
// the call; for the collection also how often the progress file was
// rewritten (renames onto it seen through inotify).
//
// Fresh copies are trees of hard links to a store generated once: the
// library only ever unlinks, renames onto and creates files there, so a copy
// behaves as a store of its own. Everything is in the page cache.
//
// Sizes, from the environment of this program:
//   QUENDRAL_BENCH_REPOS      repositories (default 100)
//   QUENDRAL_BENCH_MANIFESTS  image manifests for the collection (default 10000)
//   QUENDRAL_BENCH_GC_BLOBS   blob files, a third unreferenced (default 100000)
//   QUENDRAL_BENCH_TAGS       tags for retention (default 10000)
//   QUENDRAL_BENCH_KEEP       retention keep_n (default 5)
//   QUENDRAL_BENCH_CHOSEN     digests in each of the 8 indexes of the chosen
//                             and random digest stores (default 12000, about
//                             1 MiB a body)
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <quendral/reg_storage.h>

#include "bench_support.h"

// ---- Heap accounting -------------------------------------------------------

namespace {

std::atomic<std::size_t> g_heap_now{0};
std::atomic<std::size_t> g_heap_peak{0};

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  std::size_t now = g_heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_heap_now.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

namespace fs = std::filesystem;
using bench_support::clock_type;
using bench_support::env_size;
using bench_support::hex_of;
using bench_support::make_temp_dir;
using bench_support::max_rss_kib;
using bench_support::seconds_since;
using bench_support::write_file;

std::size_t repo_count() { return env_size("QUENDRAL_BENCH_REPOS", 100); }
std::size_t manifest_count() { return env_size("QUENDRAL_BENCH_MANIFESTS", 10000); }
std::size_t gc_blob_count() { return env_size("QUENDRAL_BENCH_GC_BLOBS", 100000); }
std::size_t tag_count() { return env_size("QUENDRAL_BENCH_TAGS", 10000); }
int keep_n() { return static_cast<int>(env_size("QUENDRAL_BENCH_KEEP", 5)); }
std::size_t chosen_count() { return env_size("QUENDRAL_BENCH_CHOSEN", 12000); }

// A copy of the tree below from at to, made of directories and hard links.
void link_copy(const std::string& from, const std::string& to) {
  if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + to);
  DIR* d = ::opendir(from.c_str());
  if (d == nullptr) throw std::runtime_error("cannot list " + from);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string src = from + "/" + e->d_name;
    std::string dst = to + "/" + e->d_name;
    if (e->d_type == DT_DIR) {
      link_copy(src, dst);
    } else if (::link(src.c_str(), dst.c_str()) != 0) {
      ::closedir(d);
      throw std::runtime_error("cannot link " + dst);
    }
  }
  ::closedir(d);
}

// ---- Generated stores ------------------------------------------------------

std::string image_body(const std::string& config, const std::vector<std::string>& layers) {
  std::string json =
      "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\","
      "\"config\":{\"mediaType\":\"application/vnd.oci.image.config.v1+json\",\"size\":512,"
      "\"digest\":\"sha256:" + config + "\"},\"layers\":[";
  for (std::size_t i = 0; i < layers.size(); ++i) {
    json += (i ? "," : "") +
            std::string("{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar+gzip\",\"size\":512,"
                        "\"digest\":\"sha256:") + layers[i] + "\"}";
  }
  return json + "]}";
}

// Writes the files of one manifest (body, content type, revision link) and,
// when tag is not empty, a tag pointing at it. Returns its hex digest.
std::string write_manifest(const fs::path& manifests, const std::string& body, const std::string& tag) {
  std::string hex = hex_of(body);
  write_file(manifests / hex, body);
  write_file(manifests / (hex + ".ct"), "application/vnd.oci.image.manifest.v1+json");
  fs::path rev = manifests / "revisions" / "sha256" / hex;
  fs::create_directories(rev);
  write_file(rev / "link", "sha256:" + hex);
  if (!tag.empty()) {
    fs::path current = manifests / "tags" / tag / "current";
    fs::create_directories(current);
    write_file(current / "link", "sha256:" + hex);
  }
  return hex;
}

// A generated store, removed when the program ends.
struct generated_store {
  fs::path root;
  ~generated_store() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

struct gc_template : generated_store {
  std::vector<std::string> unreferenced;  // blob paths relative to the root
  int blobs = 0;
};

// repo_count() repositories holding manifest_count() image manifests that
// name two thirds of gc_blob_count() blobs, two base layers shared by all.
const gc_template& gc_store() {
  static const gc_template t = [] {
    gc_template out;
    out.root = make_temp_dir("quendral-bench-gc-");
    fs::create_directories(out.root / "uploads");
    const std::size_t blobs = gc_blob_count();
    const std::size_t referenced = blobs - blobs / 3;
    const std::size_t manifests = std::max<std::size_t>(manifest_count(), 1);
    std::vector<std::string> hexes;
    const std::string content(512, 'b');
    for (std::size_t i = 0; i < blobs; ++i) {
      std::string hex = hex_of("blob " + std::to_string(i));
      fs::path dir = out.root / "blobs" / "sha256" / hex.substr(0, 2);
      fs::create_directories(dir);
      write_file(dir / hex, content);
      // Stored a day ago, as the blobs of a store that is collected are.
      const std::time_t day_ago = std::time(nullptr) - 86400;
      timespec times[2] = {{day_ago, 0}, {day_ago, 0}};
      utimensat(AT_FDCWD, (dir / hex).c_str(), times, 0);
      if (i >= referenced) out.unreferenced.push_back(("blobs/sha256/" + hex.substr(0, 2) + "/") + hex);
      hexes.push_back(std::move(hex));
    }
    out.blobs = static_cast<int>(blobs);
    std::vector<std::vector<std::string>> named(manifests);
    for (std::size_t i = 2; i < referenced; ++i) named[i % manifests].push_back(hexes[i]);
    for (std::size_t m = 0; m < manifests; ++m) {
      fs::path dir = out.root / "repositories" / "team" / ("repo" + std::to_string(m % repo_count())) / "_manifests";
      fs::create_directories(dir);
      std::vector<std::string> layers{hexes[0], hexes[1]};
      std::string config = named[m].empty() ? hexes[0] : named[m][0];
      for (std::size_t k = 1; k < named[m].size(); ++k) layers.push_back(named[m][k]);
      write_manifest(dir, image_body(config, layers), "v" + std::to_string(m));
    }
    return out;
  }();
  return t;
}

struct retention_template : generated_store {
  std::vector<std::string> repos;
  int tags = 0;
  int selected = 0;
};

// tags tags spread over repos repositories, each tag on its own manifest, a
// minute apart.
void fill_retention_store(retention_template& out, std::size_t repos, std::size_t tags) {
  out.root = make_temp_dir("quendral-bench-retention-");
  for (const char* dir : {"blobs/sha256", "uploads"}) fs::create_directories(out.root / dir);
  repos = std::max<std::size_t>(repos, 1);
  const std::time_t now = std::time(nullptr);
  std::vector<int> per_repo(repos, 0);
  for (std::size_t i = 0; i < tags; ++i) {
    std::string repo = "team/repo" + std::to_string(i % repos);
    fs::path dir = out.root / "repositories" / repo / "_manifests";
    fs::create_directories(dir);
    std::string tag = "v" + std::to_string(i);
    write_manifest(dir, image_body(hex_of("config " + std::to_string(i)), {}), tag);
    std::time_t when = now - 60 * static_cast<std::time_t>(i);
    timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (dir / "tags" / tag / "current" / "link").c_str(), times, 0);
    if (++per_repo[i % repos] > keep_n()) ++out.selected;
  }
  for (std::size_t r = 0; r < repos; ++r) out.repos.push_back("team/repo" + std::to_string(r));
  out.tags = static_cast<int>(tags);
}

// The store of QUENDRAL_BENCH_TAGS tags over QUENDRAL_BENCH_REPOS repositories.
const retention_template& retention_store() {
  static const retention_template t = [] {
    retention_template out;
    fill_retention_store(out, repo_count(), tag_count());
    return out;
  }();
  return t;
}

// A store of the given number of tags, all in one repository.
const retention_template& one_repo_retention_store(std::size_t tags) {
  static std::map<std::size_t, retention_template> stores;
  auto [it, fresh] = stores.try_emplace(tags);
  if (fresh) fill_retention_store(it->second, 1, tags);
  return it->second;
}

// Eight index manifests, one per repository, whose "layers" name
// chosen_count() digests each: chosen ones share their first 56 hex digits
// and differ in the last 8, random ones are hash outputs. No blobs.
const generated_store& digest_store(bool chosen) {
  auto make = [](bool chosen_digests) {
    generated_store out;
    out.root = make_temp_dir(chosen_digests ? "quendral-bench-chosen-" : "quendral-bench-random-");
    for (const char* dir : {"blobs/sha256", "uploads"}) fs::create_directories(out.root / dir);
    const std::string prefix = hex_of("shared prefix").substr(0, 56);
    std::size_t serial = 0;
    for (int m = 0; m < 8; ++m) {
      fs::path dir = out.root / "repositories" / ("index" + std::to_string(m)) / "_manifests";
      fs::create_directories(dir);
      std::string body = "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.index.v1+json\","
                         "\"manifests\":[],\"layers\":[";
      for (std::size_t i = 0; i < chosen_count(); ++i, ++serial) {
        // The last 8 digits: the serial through a bijection, so that they
        // differ and look as random as the digits of a hash output.
        char counted[9];
        std::snprintf(counted, sizeof counted, "%08x", static_cast<unsigned>(serial * 0x9e3779b1u));
        std::string hex = chosen_digests ? prefix + counted : hex_of(std::to_string(serial));
        body += (i ? ",{\"digest\":\"sha256:" : "{\"digest\":\"sha256:") + hex + "\"}";
      }
      write_manifest(dir, body + "]}", "v1");
    }
    return out;
  };
  static const generated_store chosen_store = make(true);
  static const generated_store random_store = make(false);
  return chosen ? chosen_store : random_store;
}

// ---- I/O floors --------------------------------------------------------------

bool is_hex64(const char* name) {
  std::size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    char c = name[n];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return n == 64;
}

// Calls visit(name, d_type) for every entry of dir but "." and "..".
template <class Visit>
void each_entry(const std::string& dir, Visit&& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    visit(e->d_name, e->d_type);
  }
  ::closedir(d);
}

std::size_t read_whole(const std::string& path, std::vector<char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  ::fstat(fd, &st);
  buf.resize(static_cast<std::size_t>(st.st_size) + 1);
  ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(st.st_size));
  ::close(fd);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Lists every directory below repositories, and reads every manifest body
// (manifests) or every tag link (tags) it holds.
void walk_repositories(const std::string& dir, bool tags, std::vector<char>& buf, std::size_t& bytes) {
  each_entry(dir, [&](const char* name, unsigned char type) {
    if (type != DT_DIR) return;
    std::string child = dir + "/" + name;
    if (std::strcmp(name, "_manifests") != 0) return walk_repositories(child, tags, buf, bytes);
    if (!tags) {
      each_entry(child, [&](const char* entry, unsigned char t) {
        if (t == DT_REG && is_hex64(entry)) bytes += read_whole(child + "/" + entry, buf);
      });
      return;
    }
    each_entry(child + "/tags", [&](const char* tag, unsigned char) {
      std::string link = child + "/tags/" + tag + "/current/link";
      struct stat st;
      if (::stat(link.c_str(), &st) == 0) bytes += read_whole(link, buf);
    });
  });
}

double gc_floor(const fs::path& root, const std::vector<std::string>* unlink_these) {
  auto start = clock_type::now();
  std::vector<char> buf;
  std::size_t bytes = 0;
  walk_repositories(root.string() + "/repositories", false, buf, bytes);
  std::string store = root.string() + "/blobs/sha256";
  int blobs = 0;
  each_entry(store, [&](const char* prefix, unsigned char) {
    std::string dir = store + "/" + prefix;
    each_entry(dir, [&](const char* name, unsigned char) {
      struct stat st;
      if (::stat((dir + "/" + name).c_str(), &st) == 0) ++blobs;
    });
  });
  if (unlink_these != nullptr) {
    for (const std::string& rel : *unlink_these) ::unlink((root.string() + "/" + rel).c_str());
    each_entry(store, [&](const char* prefix, unsigned char) { ::rmdir((store + "/" + prefix).c_str()); });
  }
  benchmark::DoNotOptimize(bytes + blobs);
  return seconds_since(start);
}

double retention_floor(const fs::path& root, const retention_template& tmpl, bool unlink_selected) {
  auto start = clock_type::now();
  std::vector<char> buf;
  std::size_t bytes = 0;
  walk_repositories(root.string() + "/repositories", true, buf, bytes);
  if (unlink_selected) {
    // The links beyond the newest keep_n of each repository (the generator
    // dates tags in order), with the files of their manifests.
    for (const std::string& repo : tmpl.repos) {
      std::string m = root.string() + "/repositories/" + repo + "/_manifests";
      std::vector<std::pair<std::time_t, std::string>> links;
      each_entry(m + "/tags", [&](const char* tag, unsigned char) {
        struct stat st;
        std::string link = m + "/tags/" + tag + "/current/link";
        if (::stat(link.c_str(), &st) == 0) links.emplace_back(st.st_mtime, link);
      });
      std::sort(links.rbegin(), links.rend());
      for (std::size_t i = static_cast<std::size_t>(keep_n()); i < links.size(); ++i) {
        std::size_t len = read_whole(links[i].second, buf);
        std::string hex(buf.data() + 7, len > 7 ? len - 7 : 0);
        ::unlink(links[i].second.c_str());
        ::unlink((m + "/" + hex).c_str());
        ::unlink((m + "/" + hex + ".ct").c_str());
        ::unlink((m + "/revisions/sha256/" + hex + "/link").c_str());
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  return seconds_since(start);
}

// ---- Progress-file watcher -------------------------------------------------

// Records the times at which progress.json is renamed into place in _gc.
class progress_watch {
 public:
  explicit progress_watch(const fs::path& root) {
    fs::create_directories(root / "_gc");
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, (root / "_gc").c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] { run(); });
  }
  ~progress_watch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  progress_watch(const progress_watch&) = delete;
  progress_watch& operator=(const progress_watch&) = delete;

  // The rename times so far, in seconds from the start of the watch.
  std::vector<double> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    drain();
    return times_;
  }

 private:
  void drain() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len > 0 && std::strcmp(ev->name, "progress.json") == 0)
          times_.push_back(seconds_since(start_));
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }
  void run() {
    while (!stop_) {
      drain();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  clock_type::time_point start_ = clock_type::now();
  std::vector<double> times_;
  std::thread thread_;
};

// The most events within any window of one second.
int most_in_one_second(const std::vector<double>& times) {
  int best = 0;
  for (std::size_t i = 0, j = 0; j < times.size(); ++j) {
    while (times[j] - times[i] > 1.0) ++i;
    best = std::max(best, static_cast<int>(j - i + 1));
  }
  return best;
}

// ---- Benchmarks ------------------------------------------------------------

struct call_cost {
  double seconds;
  double heap_mib;
  double rss_mib;
};

template <class Call>
call_cost measure(Call&& call) {
  g_heap_peak.store(g_heap_now.load());
  std::size_t heap_before = g_heap_now.load();
  long rss_before = max_rss_kib();
  auto start = clock_type::now();
  call();
  double seconds = seconds_since(start);
  return {seconds, static_cast<double>(g_heap_peak.load() - heap_before) / (1 << 20),
          static_cast<double>(max_rss_kib() - rss_before) / 1024};
}

// Runs call (which opens the store it is given, measures the library call
// and returns its document) and floor (which returns its seconds) on fresh
// copies of the template, checks that the document holds expected, and
// reports both times, their ratio and the memory figures.
template <class Call, class Floor>
void against_floor(benchmark::State& state, const fs::path& tmpl, const std::string& expected,
                   Call&& call, Floor&& floor) {
  double total = 0, floor_total = 0, heap = 0, rss = 0;
  for (auto _ : state) {
    fs::path work = make_temp_dir("quendral-bench-copy-");
    fs::path floor_work = make_temp_dir("quendral-bench-floor-");
    link_copy(tmpl, work / "store");
    link_copy(tmpl, floor_work / "store");
    if (reg_storage_init((work / "store").c_str()) != 0) {
      state.SkipWithError(reg_storage_last_error());
      break;
    }
    call_cost cost{};
    std::string doc = call(work / "store", cost);
    reg_storage_cleanup();
    double floor_seconds = floor(floor_work / "store");
    state.SetIterationTime(cost.seconds);
    fs::remove_all(work);
    fs::remove_all(floor_work);
    if (doc.find(expected) == std::string::npos) {
      state.SkipWithError(("unexpected result: " + doc.substr(0, 300)).c_str());
      break;
    }
    total += cost.seconds;
    floor_total += floor_seconds;
    heap = std::max(heap, cost.heap_mib);
    rss = std::max(rss, cost.rss_mib);
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ms"] = 1000 * total / n;
  state.counters["floor_ms"] = 1000 * floor_total / n;
  state.counters["ratio"] = floor_total > 0 ? total / floor_total : 0;
  state.counters["heap_peak_MiB"] = heap;
  state.counters["maxrss_growth_MiB"] = rss;
}

const char* document_or_error(const char* doc) { return doc != nullptr ? doc : reg_storage_last_error(); }

void BM_gc(benchmark::State& state) {
  const bool dry = state.range(0) != 0;
  const gc_template& tmpl = gc_store();
  const int unreferenced = static_cast<int>(tmpl.unreferenced.size());
  const std::string expected = "\"blobs_total\":" + std::to_string(tmpl.blobs) +
                               ",\"blobs_reachable\":" + std::to_string(tmpl.blobs - unreferenced) +
                               ",\"blobs_deleted\":" + std::to_string(unreferenced) + ",";
  int snapshots = 0, most = 0;
  against_floor(
      state, tmpl.root, expected,
      [&](const fs::path& store, call_cost& cost) {
        progress_watch watch(store);
        std::string doc;
        cost = measure([&] { doc = document_or_error(reg_gc_json(dry ? 1 : 0)); });
        std::vector<double> times = watch.stop();
        snapshots = std::max(snapshots, static_cast<int>(times.size()));
        most = std::max(most, most_in_one_second(times));
        return doc;
      },
      [&](const fs::path& store) { return gc_floor(store, dry ? nullptr : &tmpl.unreferenced); });
  state.counters["snapshots"] = snapshots;
  state.counters["snapshots_in_1s_max"] = most;
}
BENCHMARK(BM_gc)->ArgName("dry_run")->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Chosen digests against random ones, each store collected as a dry run in
// the same iteration; ratio is chosen over random.
void BM_gc_chosen_digests(benchmark::State& state) {
  const generated_store& chosen = digest_store(true);
  const generated_store& random = digest_store(false);
  double chosen_total = 0, random_total = 0;
  for (auto _ : state) {
    double seconds[2] = {0, 0};
    // Each store goes first in every other iteration.
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (turn + static_cast<int>(state.iterations())) % 2;
      const fs::path& root = which == 0 ? chosen.root : random.root;
      if (reg_storage_init(root.c_str()) != 0) {
        state.SkipWithError(reg_storage_last_error());
        return;
      }
      auto start = clock_type::now();
      const char* doc = reg_gc_json(1);
      seconds[which] = seconds_since(start);
      reg_storage_cleanup();
      if (doc == nullptr) {
        state.SkipWithError(reg_storage_last_error());
        return;
      }
    }
    state.SetIterationTime(seconds[0]);
    chosen_total += seconds[0];
    random_total += seconds[1];
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["digests"] = static_cast<double>(8 * chosen_count());
  state.counters["ms"] = 1000 * chosen_total / n;
  state.counters["random_ms"] = 1000 * random_total / n;
  state.counters["ratio"] = random_total > 0 ? chosen_total / random_total : 0;
}
BENCHMARK(BM_gc_chosen_digests)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// One retention pass that keeps keep_n() tags per repository of tmpl.
void retention_against_floor(benchmark::State& state, const retention_template& tmpl, bool dry) {
  const std::string expected = "\"tags_total\":" + std::to_string(tmpl.tags) +
                               ",\"tags_deleted\":" + std::to_string(tmpl.selected) + ",";
  against_floor(
      state, tmpl.root, expected,
      [&](const fs::path&, call_cost& cost) {
        std::string doc;
        cost = measure([&] { doc = document_or_error(reg_retention_json(dry ? 1 : 0, keep_n(), 0, 1, nullptr)); });
        return doc;
      },
      [&](const fs::path& store) { return retention_floor(store, tmpl, !dry); });
}

void BM_retention(benchmark::State& state) {
  retention_against_floor(state, retention_store(), state.range(0) != 0);
}
BENCHMARK(BM_retention)->ArgName("dry_run")->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A real run over one repository of 500 to 4000 tags: its time per tag
// stays flat when the run is linear in the tags.
void BM_retention_one_repo(benchmark::State& state) {
  const retention_template& tmpl = one_repo_retention_store(static_cast<std::size_t>(state.range(0)));
  retention_against_floor(state, tmpl, false);
  state.counters["us_per_tag"] = 1000 * state.counters["ms"] / tmpl.tags;
}
BENCHMARK(BM_retention_one_repo)->ArgName("tags")->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
