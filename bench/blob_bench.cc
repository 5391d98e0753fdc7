// Blob store costs, each against a reference measured in the same iteration:
// - finishing an upload whose file is in the page cache against one
//   sha256_file pass over the same file;
// - appending a blob in 1 MiB chunks through reg_blob_append_chunk against
//   writing the same bytes through one descriptor that stays open;
// - reg_blob_exists, reg_blob_get_size and reg_blob_get_filepath against a
//   bare stat of the same blob path.
// Each benchmark reports its own time, the reference time and their ratio.
//
// Sizes, from the environment of this program:
//   QUENDRAL_BENCH_MIB    size of the uploaded blob in MiB (default 1024)
//   QUENDRAL_BENCH_BLOBS  blob files in the store the queries run on
//                         (default 20000)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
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

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr int kQueryBatch = 1000;

std::size_t blob_mib() { return env_size("QUENDRAL_BENCH_MIB", 1024); }
std::size_t blob_count() { return env_size("QUENDRAL_BENCH_BLOBS", 20000); }

const std::vector<char>& chunk() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kChunk);
    std::mt19937_64 rng(42);
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return bytes;
}

// Writes mib chunks through one descriptor; false on a short write.
bool write_open_file(const fs::path& path, std::size_t mib) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t i = 0; i < mib && ok; ++i)
    ok = ::write(fd, chunk().data(), kChunk) == static_cast<ssize_t>(kChunk);
  return ::close(fd) == 0 && ok;
}

std::string start_upload() {
  char id[37];
  if (reg_blob_start_upload(id) != 0) throw std::runtime_error(reg_storage_last_error());
  return id;
}

fs::path upload_file(const std::string& id) { return store().root() / "uploads" / (id + ".part"); }

std::string digest_of_file(const fs::path& path) {
  std::uint8_t hash[32];
  if (sha256_file(path.c_str(), hash) != 0) throw std::runtime_error("cannot hash payload");
  return "sha256:" + bench_support::hex_of_hash(hash);
}

// Pushing a blob of any size keeps the peak resident size near the size of
// one chunk.
void report(benchmark::State& state, double ours, double reference) {
  const double n = static_cast<double>(state.iterations());
  state.counters["max_rss_mib"] = static_cast<double>(bench_support::max_rss_kib()) / 1024.0;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["reference_ms"] = reference / n * 1e3;
  state.counters["ratio"] = ours / reference;
}

void BM_FinishUpload(benchmark::State& state) {
  const std::size_t mib = blob_mib();
  const fs::path payload = store().root() / "payload";
  if (!write_open_file(payload, mib)) return state.SkipWithError("cannot write payload");
  const std::string digest = digest_of_file(payload);  // also fills the page cache
  char blob[4096];
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    std::uint8_t hash[32];
    if (sha256_file(payload.c_str(), hash) != 0) return state.SkipWithError("hash failed");
    reference += seconds_since(t0);

    const std::string id = start_upload();
    fs::rename(payload, upload_file(id));
    char out[72];
    auto t1 = clock_type::now();
    int rc = reg_blob_finish_upload(id.c_str(), digest.c_str(), out);
    double took = seconds_since(t1);
    ours += took;
    state.SetIterationTime(took);
    if (rc != 0) return state.SkipWithError(reg_storage_last_error());
    reg_blob_get_filepath(digest.c_str(), blob, sizeof blob);
    fs::rename(blob, payload);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kChunk));
  report(state, ours, reference);
  fs::remove(payload);
}

// Appends mib chunks to a new upload; returns the seconds the appends took.
double append_upload(std::size_t mib, std::string& error) {
  const std::string id = start_upload();
  auto t0 = clock_type::now();
  for (std::size_t i = 0; i < mib && error.empty(); ++i) {
    if (reg_blob_append_chunk(id.c_str(), chunk().data(), kChunk) != 0)
      error = reg_storage_last_error();
  }
  double took = seconds_since(t0);
  reg_blob_cancel_upload(id.c_str());
  return took;
}

double write_plain(const fs::path& path, std::size_t mib, std::string& error) {
  auto t0 = clock_type::now();
  if (!write_open_file(path, mib)) error = "plain write failed";
  double took = seconds_since(t0);
  fs::remove(path);
  return took;
}

// The two writers take turns at going first, after one untimed round that
// gets the page cache to hand out fresh pages at its usual pace.
void BM_AppendChunks(benchmark::State& state) {
  const std::size_t mib = blob_mib();
  const fs::path plain = store().root() / "plain";
  std::string error;
  write_plain(plain, mib, error);
  append_upload(mib, error);
  double ours = 0;
  double reference = 0;
  bool ours_first = false;
  for (auto _ : state) {
    double took = 0;
    if (ours_first) took = append_upload(mib, error);
    reference += write_plain(plain, mib, error);
    if (!ours_first) took = append_upload(mib, error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    ours += took;
    state.SetIterationTime(took);
    ours_first = !ours_first;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kChunk));
  report(state, ours, reference);
}

// Blob files with random names spread over the prefix directories, written
// straight into the tree: the queries only look at names.
struct query_store {
  std::vector<std::string> digests;
  std::vector<std::string> paths;
};

const query_store& queries() {
  static const query_store q = [] {
    query_store s;
    std::mt19937_64 rng(7);
    const fs::path sha = store().root() / "blobs" / "sha256";
    for (std::size_t i = 0; i < blob_count(); ++i) {
      std::string hex;
      for (int d = 0; d < 64; ++d) hex += "0123456789abcdef"[rng() & 15];
      fs::create_directories(sha / hex.substr(0, 2));
      fs::path path = sha / hex.substr(0, 2) / hex;
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) throw std::runtime_error("cannot create blob file");
      std::fclose(f);
      s.digests.push_back("sha256:" + hex);
      s.paths.push_back(path.string());
    }
    return s;
  }();
  return q;
}

template <class Query>
void run_query(benchmark::State& state, Query query) {
  const query_store& q = queries();
  const std::size_t n = q.paths.size();
  std::size_t next = 0;
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    const std::size_t first = next;
    auto t0 = clock_type::now();
    for (int i = 0; i < kQueryBatch; ++i) {
      struct stat st;
      benchmark::DoNotOptimize(::stat(q.paths[(first + i) % n].c_str(), &st));
    }
    reference += seconds_since(t0);
    auto t1 = clock_type::now();
    for (int i = 0; i < kQueryBatch; ++i) benchmark::DoNotOptimize(query(q.digests[(first + i) % n]));
    double took = seconds_since(t1);
    ours += took;
    state.SetIterationTime(took);
    next = (first + kQueryBatch) % n;
  }
  const double calls = static_cast<double>(state.iterations()) * kQueryBatch;
  state.counters["ours_ns"] = ours / calls * 1e9;
  state.counters["stat_ns"] = reference / calls * 1e9;
  state.counters["ratio"] = ours / reference;
  state.SetLabel("time per 1000 calls");
}

void BM_BlobExists(benchmark::State& state) {
  run_query(state, [](const std::string& d) { return reg_blob_exists(d.c_str()); });
}

void BM_BlobGetSize(benchmark::State& state) {
  run_query(state, [](const std::string& d) { return reg_blob_get_size(d.c_str()); });
}

void BM_BlobGetFilepath(benchmark::State& state) {
  run_query(state, [](const std::string& d) {
    char path[4096];
    int rc = reg_blob_get_filepath(d.c_str(), path, sizeof path);
    benchmark::DoNotOptimize(path);
    return rc;
  });
}

BENCHMARK(BM_FinishUpload)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendChunks)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobExists)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlobGetSize)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlobGetFilepath)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
