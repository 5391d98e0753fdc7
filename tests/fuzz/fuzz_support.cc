/*
 * Gives fuzz targets a store that is rebuilt after a set number of inputs, helpers to fill it and
 * split inputs, and a check that aborts on failure.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <quendral/reg_storage.h>

namespace quendral_fuzz {

// Aborting makes the fuzzer treat the current input as a crash.
void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s (last error: \"%s\")\n",
               static_cast<int>(what.size()), what.data(), reg_storage_last_error());
  std::abort();
}

fuzz_store::fuzz_store(int recycle, std::function<void()> lay_out)
    : root_(dir_ / "store"), recycle_(recycle), lay_out_(std::move(lay_out)) {
  open();
}

void fuzz_store::open() {
  reg_storage_cleanup();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  check(reg_storage_init(root_.c_str()) == 0, "opening the fuzz store");
  if (lay_out_) lay_out_();
}

void fuzz_store::next_input() {
  // With recycle_ at 100, inputs 100 and 200 start on a new store; it must not be 0.
  if (++inputs_ % recycle_ == 0) open();
}

bool fuzz_store::nothing_outside() const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec)) {
    if (entry.path().filename() != "store") return false;
  }
  // A directory that cannot be read counts as a failure, not as empty.
  return !ec;
}

std::string push_blob(std::string_view content) {
  char uuid[37];
  char digest[72];
  std::string expected = quendral_test::digest_of(content);
  check(reg_blob_start_upload(uuid) == 0, "starting a fixture upload");
  check(reg_blob_append_chunk(uuid, content.data(), content.size()) == 0, "appending a fixture");
  check(reg_blob_finish_upload(uuid, expected.c_str(), digest) == 0, "finishing a fixture");
  return expected;
}

// Only the first NUL splits: "a\0b\0c" gives "a" and "b\0c". Without one, the second part is
// empty.
split_input split_at_nul(std::string_view input) {
  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return {std::string(input), {}};
  return {std::string(input.substr(0, nul)), input.substr(nul + 1)};
}

}  // namespace quendral_fuzz
