// Test support: temporary storage roots and a fixture that opens the store on
// a fresh one for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/context.h"
#include "support/store_builder.h"

namespace quendral_test {

// The message of a call that needs an open store while none is open.
using quendral::kNotInitialized;

// A fresh empty directory below the system's temporary directory, removed
// with everything in it on destruction.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes a file (creating its parent directories) / reads one whole.
void write_text(const std::string& path, std::string_view content);
std::string read_text(const std::string& path);
bool exists(const std::string& path);
void make_dirs(const std::string& path);

// Opens the store on a fresh temporary root before each test and closes it
// afterwards. root() is the storage root, and tree lays out files in it.
class store_test : public ::testing::Test {
 private:
  temp_dir dir_;

 protected:
  const store_builder tree{dir_.path()};

  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return dir_.path(); }
  std::string at(std::string_view relative) const { return dir_ / relative; }

  // Pushes content as a blob through the upload operations; returns its
  // digest reference.
  std::string push_blob(std::string_view content);
};

// "sha256:" + hex of SHA-256(content), computed with the reference
// implementation.
std::string digest_of(std::string_view content);
std::string hex_of(std::string_view content);

}  // namespace quendral_test
