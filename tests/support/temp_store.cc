/*
 * Provides temporary directories, small file helpers, SHA-256 digests and the fixture that opens a
 * store for each test. The fixture's directory is a member, so it exists before SetUp opens the
 * store on it and is removed only after TearDown has closed the store.
 */
#include "support/temp_store.h"

#include <openssl/sha.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <quendral/reg_storage.h>

namespace quendral_test {

temp_dir::temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quendral-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, which is why it gets the string's own writable
  // buffer.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  // Every filesystem call here takes an error code, since an exception leaving a destructor would
  // end the test program.
  std::error_code ec;
  // Tests may leave directories without write permission behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator yields a directory before it descends into it, so the owner's permissions are
    // added in time for the next increment. Links are left out because permissions() would follow
    // them and could change a directory outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void write_text(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void store_test::SetUp() { ASSERT_EQ(reg_storage_init(dir_.path().c_str()), 0) << reg_storage_last_error(); }

void store_test::TearDown() {
  reg_storage_cleanup();
  reg_tag_protection_set(nullptr);
}

std::string hex_of(std::string_view content) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), md);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : md) {
    // The high four bits come first: byte 0xaf gives index 10, then 15, and so "af".
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string digest_of(std::string_view content) { return "sha256:" + hex_of(content); }

std::string store_test::push_blob(std::string_view content) {
  char uuid[37];
  char digest[72];
  std::string expected = digest_of(content);
  EXPECT_EQ(reg_blob_start_upload(uuid), 0) << reg_storage_last_error();
  EXPECT_EQ(reg_blob_append_chunk(uuid, content.data(), content.size()), 0) << reg_storage_last_error();
  EXPECT_EQ(reg_blob_finish_upload(uuid, expected.c_str(), digest), 0) << reg_storage_last_error();
  // This is the digest computed here from content, not the one the store wrote to its buffer. The
  // checks above do not stop the test, so it is returned even when a step failed.
  return expected;
}

}  // namespace quendral_test
