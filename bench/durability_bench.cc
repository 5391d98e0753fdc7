// What durable writes cost: each operation timed with its syncs and, in the
// same run and interleaved with it, with syncing turned off through the
// library's internal switch (which the shared library does not export), as
// the library wrote before it synced anything:
// - putting a new image manifest under a new tag, and moving a tag between
//   two stored manifests;
// - an upload of 1 MiB and of 64 MiB: start, one append and the finish,
//   with the finish's own share reported beside it.
// Each benchmark reports its time with syncs, the reference time without
// them, and their ratio.
//
// The store lives below the temporary directory (TMPDIR), which must be on
// the disk whose cost is wanted: on tmpfs a sync costs nothing.
// Sizes, from the environment of this program:
//   QUENDRAL_BENCH_BATCH  manifest puts per timed batch (default 100)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "bench_support.h"
#include "core/durable.h"

namespace {

using bench_support::clock_type;
using bench_support::digest_of;
using bench_support::env_size;
using bench_support::seconds_since;
using bench_support::store;

int batch() { return static_cast<int>(env_size("QUENDRAL_BENCH_BATCH", 100)); }

// Runs op with syncing on or off, restoring it afterwards.
double timed(bool synced, const std::function<double()>& op) {
  quendral::s_sync = synced;
  double took = op();
  quendral::s_sync = true;
  return took;
}

// Runs one measurement with syncs and one without per iteration, each going
// first every other time; the synced one is the time reported.
void run_paired(benchmark::State& state, const std::function<double(bool)>& op) {
  double synced = 0;
  double unsynced = 0;
  bool synced_first = false;
  for (auto _ : state) {
    double took = 0;
    if (synced_first) took = timed(true, [&] { return op(true); });
    unsynced += timed(false, [&] { return op(false); });
    if (!synced_first) took = timed(true, [&] { return op(true); });
    synced += took;
    state.SetIterationTime(took);
    synced_first = !synced_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["synced_ms"] = synced / n * 1e3;
  state.counters["unsynced_ms"] = unsynced / n * 1e3;
  state.counters["ratio"] = synced / unsynced;
}

std::string push_blob(const std::string& content) {
  store();  // opens the store on first use
  char id[37];
  char digest[72];
  const std::string expected = digest_of(content);
  if (reg_blob_start_upload(id) != 0 || reg_blob_append_chunk(id, content.data(), content.size()) != 0 ||
      reg_blob_finish_upload(id, expected.c_str(), digest) != 0)
    throw std::runtime_error(reg_storage_last_error());
  return expected;
}

std::string descriptor(const char* media_type, const std::string& digest) {
  return std::string(R"({"mediaType":")") + media_type + R"(","digest":")" + digest +
         R"(","size":1234})";
}

// An OCI image manifest of about 1 KiB naming a config and 3 layers; seed
// makes each one distinct.
std::string image_manifest(const std::vector<std::string>& blobs, const std::string& seed) {
  std::string layers;
  for (std::size_t i = 1; i < blobs.size(); ++i)
    layers += (i > 1 ? "," : "") + descriptor("application/vnd.oci.image.layer.v1.tar+gzip", blobs[i]);
  return R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
         R"("config":)" +
         descriptor("application/vnd.oci.image.config.v1+json", blobs[0]) + R"(,"layers":[)" +
         layers + R"(],"annotations":{"org.opencontainers.image.title":")" + seed + "\"}}";
}

const std::vector<std::string>& blobs() {
  static const std::vector<std::string> b = {push_blob("config"), push_blob("layer 1"),
                                             push_blob("layer 2"), push_blob("layer 3")};
  return b;
}

bool put(const std::string& repo, const std::string& tag, const std::string& body) {
  char digest[72];
  return reg_manifest_put(repo.c_str(), tag.c_str(), body.data(), body.size(), nullptr, digest) == 0;
}

// A new manifest under a new tag each time: every file and directory of the
// put is new.
void BM_PutNewManifest(benchmark::State& state) {
  const int n = batch();
  long counter = 0;
  run_paired(state, [&](bool) {
    std::vector<std::string> bodies;
    for (int i = 0; i < n; ++i) bodies.push_back(image_manifest(blobs(), std::to_string(counter++)));
    auto t0 = clock_type::now();
    bool ok = true;
    for (int i = 0; i < n; ++i) {
      std::string tag = "t";
      tag += std::to_string(counter - n + i);
      ok = put("bench/new", tag, bodies[i]) && ok;
    }
    double took = seconds_since(t0);
    if (!ok) throw std::runtime_error(reg_storage_last_error());
    return took;
  });
  state.SetLabel("per batch of " + std::to_string(n));
}

// The tag moves between two stored manifests, which are written again.
void BM_MoveTag(benchmark::State& state) {
  const int n = batch();
  const std::string bodies[2] = {image_manifest(blobs(), "a"), image_manifest(blobs(), "b")};
  run_paired(state, [&](bool) {
    auto t0 = clock_type::now();
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = put("bench/move", "latest", bodies[i % 2]) && ok;
    double took = seconds_since(t0);
    if (!ok) throw std::runtime_error(reg_storage_last_error());
    return took;
  });
  state.SetLabel("per batch of " + std::to_string(n));
}

// Start, one append and the finish of a new blob of state.range(0) bytes;
// the blob is deleted afterwards, outside the time.
void BM_Upload(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::uint64_t counter = 0;
  double finish_synced = 0;
  double finish_unsynced = 0;
  run_paired(state, [&](bool synced) {
    ++counter;
    std::memcpy(content.data(), &counter, sizeof counter);
    const std::string expected = digest_of(content);
    char id[37];
    char digest[72];
    auto t0 = clock_type::now();
    bool ok = reg_blob_start_upload(id) == 0 &&
              reg_blob_append_chunk(id, content.data(), content.size()) == 0;
    auto t1 = clock_type::now();
    ok = ok && reg_blob_finish_upload(id, expected.c_str(), digest) == 0;
    double took = seconds_since(t0);
    (synced ? finish_synced : finish_unsynced) += seconds_since(t1);
    if (!ok) throw std::runtime_error(reg_storage_last_error());
    reg_blob_delete(expected.c_str());
    return took;
  });
  const double n = static_cast<double>(state.iterations());
  state.counters["finish_synced_ms"] = finish_synced / n * 1e3;
  state.counters["finish_unsynced_ms"] = finish_unsynced / n * 1e3;
  state.counters["finish_ratio"] = finish_synced / finish_unsynced;
}

BENCHMARK(BM_PutNewManifest)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveTag)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload)->Arg(1 << 20)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload)->Arg(64 << 20)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
