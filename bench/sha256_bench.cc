// SHA-256 throughput of each block variant against OpenSSL's EVP digest in
// the same binary, and of sha256_file against hashing the same bytes held in
// memory.
//
// OpenSSL picks its own code path from cpuid unless OPENSSL_ia32cap says
// otherwise, so the reference for the portable variant comes from a second
// run of this binary with the SHA extensions masked off for OpenSSL.
#include <quendral/sha256.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sha256/dispatch.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFileSize = std::size_t{256} << 20;

bytes random_bytes(std::size_t n) {
  std::mt19937_64 rng(42);
  bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

const bytes& input(std::size_t n) {
  static const bytes s_bytes = random_bytes(kFileSize);
  if (n > s_bytes.size()) throw std::length_error("benchmark input too large");
  return s_bytes;
}

void hash_ours(std::span<const std::uint8_t> data, std::uint8_t* out) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.data(), data.size());
  sha256_final(&ctx, out);
}

void run_ours(benchmark::State& state, bool portable) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto data = std::span(input(n)).first(n);
  quendral::sha256_force_portable(portable);
  std::uint8_t out[32];
  for (auto _ : state) {
    hash_ours(data, out);
    benchmark::DoNotOptimize(out);
  }
  quendral::sha256_force_portable(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ShaNi(benchmark::State& state) {
  if (!quendral::sha256_has_shani()) {
    state.SkipWithError("this CPU has no SHA extensions");
    return;
  }
  run_ours(state, false);
}

void BM_Portable(benchmark::State& state) { run_ours(state, true); }

struct md_ctx_free {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

void BM_OpenSsl(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto data = std::span(input(n)).first(n);
  const std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = EVP_sha256();
  unsigned char out[32];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A 256 MiB file of the benchmark input, written once and read back once so
// that it sits in the page cache; removed when the program ends.
class cached_file {
 public:
  cached_file() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quendral-sha256-bench-XXXXXX").string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = tmpl;
    const bytes& data = input(kFileSize);
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    std::uint8_t warm[32];
    if (sha256_file(path_.c_str(), warm) != 0) throw std::runtime_error("cannot read " + path_);
  }
  ~cached_file() { std::remove(path_.c_str()); }
  cached_file(const cached_file&) = delete;
  cached_file& operator=(const cached_file&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

const cached_file& file_256mib() {
  static const cached_file s_file;
  return s_file;
}

void BM_FileHash(benchmark::State& state) {
  const cached_file& file = file_256mib();
  std::uint8_t out[32];
  for (auto _ : state) {
    if (sha256_file(file.path(), out) != 0) {
      state.SkipWithError("sha256_file failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_MemoryHash(benchmark::State& state) {
  const auto data = std::span(input(kFileSize));
  std::uint8_t out[32];
  for (auto _ : state) {
    hash_ours(data, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_ShaNi)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Portable)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_FileHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryHash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
