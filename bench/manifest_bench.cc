// Manifest costs, each against a reference measured in the same run:
// - putting an image manifest (config and 3 layers, about 1 KiB) and an index
//   of 8 children, against the same stats, directory creations, writes and
//   renames made by hand on paths built in advance;
// - getting them by tag, against reading the tag link, the body and the
//   content type by hand;
// - deleting one tag of a repository with many tags, and a digest that 100
//   of them point at, against a bare scan that reads every tag link once.
// Put and get take turns at going first with their references, in batches.
// Each benchmark reports its own time, the reference time and their ratio.
//
// Sizes, from the environment of this program:
//   QUENDRAL_BENCH_TAGS   tags of the repository the deletions run on
//                         (default 10000; each deletion also runs on a
//                         tenth of that, to show how it scales)
//   QUENDRAL_BENCH_BATCH  puts or gets per timed batch (default 200)
// The store lives below the temporary directory (TMPDIR). On a disk-backed
// ext4 every rename over an existing file starts writing the new file back,
// so puts there measure mostly the disk; on tmpfs they show the library's
// own share.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "bench_support.h"

namespace {

using bench_support::bench_store;
using bench_support::clock_type;
using bench_support::env_size;
using bench_support::seconds_since;
using bench_support::store;

namespace fs = std::filesystem;

constexpr int kPointingTags = 100;

int tag_count() { return static_cast<int>(env_size("QUENDRAL_BENCH_TAGS", 10000)); }
int batch() { return static_cast<int>(env_size("QUENDRAL_BENCH_BATCH", 200)); }

std::string push_blob(const std::string& content) {
  store();  // opens the store on first use
  char id[37];
  char digest[72];
  const std::string expected = bench_support::digest_of(content);
  if (reg_blob_start_upload(id) != 0 || reg_blob_append_chunk(id, content.data(), content.size()) != 0 ||
      reg_blob_finish_upload(id, expected.c_str(), digest) != 0)
    throw std::runtime_error(reg_storage_last_error());
  return expected;
}

std::string put_manifest(const std::string& repo, const std::string& tag, const std::string& body) {
  char digest[72];
  if (reg_manifest_put(repo.c_str(), tag.c_str(), body.data(), body.size(), nullptr, digest) != 0)
    throw std::runtime_error(reg_storage_last_error());
  return digest;
}

std::string descriptor(const char* media_type, const std::string& digest, int size) {
  return std::string(R"({"mediaType":")") + media_type + R"(","digest":")" + digest +
         R"(","size":)" + std::to_string(size) + "}";
}

// An OCI image manifest of about 1 KiB naming a config and 3 layers.
std::string image_manifest(const std::string& seed) {
  std::string layers;
  for (int i = 0; i < 3; ++i) {
    layers += (i ? "," : "") + descriptor("application/vnd.oci.image.layer.v1.tar+gzip",
                                          push_blob(seed + " layer " + std::to_string(i)),
                                          31457280 + i);
  }
  return R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
         R"("config":)" +
         descriptor("application/vnd.oci.image.config.v1+json", push_blob(seed + " config"), 7023) +
         R"(,"layers":[)" + layers +
         R"(],"annotations":{"org.opencontainers.image.created":"2026-01-01T00:00:00Z",)"
         R"("org.opencontainers.image.source":"https://example.com/team/app",)"
         R"("org.opencontainers.image.revision":"0123456789abcdef0123456789abcdef01234567",)"
         R"("org.opencontainers.image.title":")" + seed + "\"}}";
}

std::string index_manifest(const std::string& repo, int children) {
  std::string entries;
  for (int i = 0; i < children; ++i) {
    const std::string child = image_manifest("child " + std::to_string(i));
    entries += (i ? "," : "") +
               std::string(R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":")") +
               put_manifest(repo, "child-" + std::to_string(i), child) + R"(","size":)" +
               std::to_string(child.size()) + R"(,"platform":{"architecture":"arch)" +
               std::to_string(i) + R"(","os":"linux"}})";
  }
  return R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)" +
         entries + "]}";
}

// ---- the references: the same system calls on paths built in advance ----

bool replace_file(const std::string& path, const std::string& temp, const std::string& content) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

std::string temp_beside(const fs::path& path) {
  return (path.parent_path() / ("." + path.filename().string() + ".tmp")).string();
}

struct file_plan {
  std::string path;
  std::string temp;
  std::string content;
};

// What a put of one manifest under one tag touches.
struct put_plan {
  std::vector<std::string> stats;  // blobs, or child manifest bodies
  std::vector<std::string> dirs;   // manifests, revision and tag directories
  std::vector<file_plan> files;    // body, content type, revision link, tag link
};

put_plan plan_put(const std::string& repo, const std::string& tag, const std::string& digest,
                  const std::vector<std::string>& stats) {
  const fs::path m = store().root() / "repositories" / repo / "_manifests";
  const std::string hex = digest.substr(7);
  const fs::path rev = m / "revisions" / "sha256" / hex;
  const fs::path current = m / "tags" / tag / "current";
  put_plan plan;
  plan.stats = stats;
  plan.dirs = {m.string(), rev.string(), current.string()};
  for (const auto& [path, content] :
       std::vector<std::pair<fs::path, std::string>>{{m / hex, ""},
                                                     {m / (hex + ".ct"), ""},
                                                     {rev / "link", digest},
                                                     {current / "link", digest}})
    plan.files.push_back({path.string(), temp_beside(path), content});
  return plan;
}

bool put_by_hand(const put_plan& plan) {
  bool ok = true;
  for (const std::string& path : plan.stats) {
    struct stat st;
    ok = ::stat(path.c_str(), &st) == 0 && ok;
  }
  auto mkdir_at = [&](std::size_t i) { ::mkdir(plan.dirs[i].c_str(), 0755); };
  mkdir_at(0);
  ok = replace_file(plan.files[0].path, plan.files[0].temp, plan.files[0].content) && ok;
  ok = replace_file(plan.files[1].path, plan.files[1].temp, plan.files[1].content) && ok;
  mkdir_at(1);
  ok = replace_file(plan.files[2].path, plan.files[2].temp, plan.files[2].content) && ok;
  mkdir_at(2);
  return replace_file(plan.files[3].path, plan.files[3].temp, plan.files[3].content) && ok;
}

// open, read to the end, close, as the library reads every file.
bool read_whole(const std::string& path, char* buf, std::size_t capacity) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  for (ssize_t n; done < capacity - 1 && (n = ::read(fd, buf + done, capacity - 1 - done)) > 0;)
    done += static_cast<std::size_t>(n);
  buf[done] = '\0';
  return ::close(fd) == 0;
}

// ---- put and get ----

struct subject {
  std::string repo;
  std::string tag;
  std::string body;
  std::string digest;
  put_plan plan;
};

subject make_image() {
  subject s{"bench/image", "latest", image_manifest("image"), "", {}};
  s.digest = put_manifest(s.repo, s.tag, s.body);
  std::vector<std::string> blobs;
  for (std::size_t at = 0; (at = s.body.find("sha256:", at)) != std::string::npos; at += 71) {
    const std::string hex = s.body.substr(at + 7, 64);
    blobs.push_back((store().root() / "blobs" / "sha256" / hex.substr(0, 2) / hex).string());
  }
  s.plan = plan_put(s.repo, s.tag, s.digest, blobs);
  s.plan.files[0].content = s.body;
  s.plan.files[1].content = "application/vnd.oci.image.manifest.v1+json";
  return s;
}

subject make_index() {
  subject s{"bench/index", "latest", index_manifest("bench/index", 8), "", {}};
  s.digest = put_manifest(s.repo, s.tag, s.body);
  std::vector<std::string> children;
  const fs::path m = store().root() / "repositories" / s.repo / "_manifests";
  for (std::size_t at = 0; (at = s.body.find("sha256:", at)) != std::string::npos; at += 71)
    children.push_back((m / s.body.substr(at + 7, 64)).string());
  s.plan = plan_put(s.repo, s.tag, s.digest, children);
  s.plan.files[0].content = s.body;
  s.plan.files[1].content = "application/vnd.oci.image.index.v1+json";
  return s;
}

const subject& image() {
  static const subject s = make_image();
  return s;
}

const subject& index() {
  static const subject s = make_index();
  return s;
}

// Runs batches of ours and of the reference in turn, each going first every
// other iteration; ours is the time measured.
void run_paired(benchmark::State& state, const std::function<bool()>& ours_op,
                const std::function<bool()>& reference_op) {
  const int n = batch();
  double ours = 0;
  double reference = 0;
  bool ours_first = false;
  auto timed = [n](const std::function<bool()>& op, bool& ok) {
    auto t0 = clock_type::now();
    for (int i = 0; i < n; ++i) ok = op() && ok;
    return seconds_since(t0);
  };
  for (auto _ : state) {
    bool ok = true;
    double took = 0;
    if (ours_first) took = timed(ours_op, ok);
    reference += timed(reference_op, ok);
    if (!ours_first) took = timed(ours_op, ok);
    if (!ok) return state.SkipWithError(reg_storage_last_error());
    ours += took;
    state.SetIterationTime(took);
    ours_first = !ours_first;
  }
  const double ops = static_cast<double>(state.iterations()) * n;
  state.counters["ops_per_s"] = ops / ours;
  state.counters["reference_ops_per_s"] = ops / reference;
  state.counters["ratio"] = ours / reference;
  state.SetLabel("time per batch of " + std::to_string(n));
}

void put_bench(benchmark::State& state, const subject& s) {
  run_paired(
      state,
      [&] {
        char digest[72];
        return reg_manifest_put(s.repo.c_str(), s.tag.c_str(), s.body.data(), s.body.size(), nullptr,
                                digest) == 0;
      },
      [&] { return put_by_hand(s.plan); });
}

void get_bench(benchmark::State& state, const subject& s) {
  static char body[1 << 20];
  run_paired(
      state,
      [&] {
        char type[127];
        char digest[72];
        return reg_manifest_get(s.repo.c_str(), s.tag.c_str(), type, digest) != nullptr;
      },
      [&] {
        char link[128];
        char type[127];
        return read_whole(s.plan.files[3].path, link, sizeof link) &&
               read_whole(s.plan.files[0].path, body, sizeof body) &&
               read_whole(s.plan.files[1].path, type, sizeof type);
      });
}

void BM_PutImage(benchmark::State& state) { put_bench(state, image()); }
void BM_PutIndex(benchmark::State& state) { put_bench(state, index()); }
void BM_GetImage(benchmark::State& state) { get_bench(state, image()); }
void BM_GetIndex(benchmark::State& state) { get_bench(state, index()); }

// ---- deletion in a repository of many tags ----

// "t<i>" and the like, without the string concatenation that GCC 12 warns
// about falsely.
std::string numbered(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

// A repository of tags t0 ... t<tags-1>, all pointing at one manifest but
// the first kPointingTags, which point at a second one; made once per size.
struct tag_store {
  std::string repo;
  std::string shared_body;
  std::string pointed_body;
  std::string pointed_digest;
  fs::path tags_dir;
};

const tag_store& tags_of(int tags) {
  static std::vector<std::pair<int, tag_store>> made;
  for (const auto& [n, s] : made)
    if (n == tags) return s;
  tag_store s;
  s.repo = numbered("bench/tags", tags);
  s.shared_body = image_manifest(numbered("shared ", tags));
  s.pointed_body = image_manifest(numbered("pointed ", tags));
  s.pointed_digest = put_manifest(s.repo, "t0", s.pointed_body);
  for (int i = 0; i < tags; ++i)
    put_manifest(s.repo, numbered("t", i), i < kPointingTags ? s.pointed_body : s.shared_body);
  s.tags_dir = store().root() / "repositories" / s.repo / "_manifests" / "tags";
  made.emplace_back(tags, std::move(s));
  return made.back().second;
}

// Lists the tags directory and reads every link: the least a scan does.
double bare_scan(const fs::path& dir) {
  auto t0 = clock_type::now();
  DIR* d = ::opendir(dir.c_str());
  std::size_t pointing = 0;
  while (struct dirent* ent = ::readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    char link[128];
    if (read_whole((dir / ent->d_name / "current" / "link").string(), link, sizeof link))
      pointing += link[7] == 'f';
  }
  ::closedir(d);
  benchmark::DoNotOptimize(pointing);
  return seconds_since(t0);
}

void report_scan(benchmark::State& state, double ours, double reference) {
  const double n = static_cast<double>(state.iterations());
  state.counters["tags"] = static_cast<double>(state.range(0));
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["bare_scan_ms"] = reference / n * 1e3;
  state.counters["ratio"] = ours / reference;
}

// Deletes a tag whose manifest no other tag shares, so that every link is
// read before the manifest goes.
void BM_DeleteTag(benchmark::State& state) {
  const tag_store& s = tags_of(static_cast<int>(state.range(0)));
  const std::string victim = image_manifest("victim");
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    put_manifest(s.repo, "victim", victim);
    reference += bare_scan(s.tags_dir);
    auto t0 = clock_type::now();
    int rc = reg_manifest_delete(s.repo.c_str(), "victim");
    double took = seconds_since(t0);
    if (rc != 0) return state.SkipWithError(reg_storage_last_error());
    ours += took;
    state.SetIterationTime(took);
  }
  report_scan(state, ours, reference);
}

// Deletes a manifest by digest, with the kPointingTags tags that point at it.
void BM_DeleteDigest(benchmark::State& state) {
  const tag_store& s = tags_of(static_cast<int>(state.range(0)));
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPointingTags; ++i) put_manifest(s.repo, numbered("t", i), s.pointed_body);
    reference += bare_scan(s.tags_dir);
    auto t0 = clock_type::now();
    int rc = reg_manifest_delete(s.repo.c_str(), s.pointed_digest.c_str());
    double took = seconds_since(t0);
    if (rc != 0) return state.SkipWithError(reg_storage_last_error());
    ours += took;
    state.SetIterationTime(took);
  }
  report_scan(state, ours, reference);
}

void tag_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(tag_count() / 10)->Arg(tag_count());
}

BENCHMARK(BM_PutImage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutIndex)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetImage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetIndex)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteTag)->Apply(tag_sizes)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteDigest)->Apply(tag_sizes)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
