// Shared by the fuzz targets: one storage root per fuzzing process and a
// check that stops the fuzzer, with a message, when a property fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/temp_store.h"

namespace quendral_fuzz {

// Prints what failed and the library's last error, then aborts so that
// libFuzzer records the input.
[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

// The store of this process: the directory "store" inside a temporary
// directory that holds nothing else, so anything written outside the root
// shows up beside it. It is opened on construction and, to keep it from
// growing without bound, deleted and opened afresh every `recycle` inputs;
// `lay_out` runs after every opening to put the fixtures in place.
class fuzz_store {
 public:
  explicit fuzz_store(int recycle, std::function<void()> lay_out = {});
  fuzz_store(const fuzz_store&) = delete;
  fuzz_store& operator=(const fuzz_store&) = delete;

  const std::string& root() const { return root_; }
  // Counts one input; reopens the store when it is due.
  void next_input();
  // The temporary directory holds the store and nothing else.
  bool nothing_outside() const;

 private:
  void open();

  quendral_test::temp_dir dir_;
  std::string root_;
  int recycle_;
  int inputs_ = 0;
  std::function<void()> lay_out_;
};

// Pushes content through the upload operations; returns its digest.
std::string push_blob(std::string_view content);

// Splits an input at its first NUL: the text before it, and the rest.
struct split_input {
  std::string head;
  std::string_view rest;
};
split_input split_at_nul(std::string_view input);

}  // namespace quendral_fuzz
