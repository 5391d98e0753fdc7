/*
 * Exercises lookup and deletion of stored blobs through the C interface, and reads the store's
 * directory tree directly to confirm what the calls report. Tests push content through the
 * fixture, derive the expected file path from the digest, then compare return codes, output
 * buffers and the last error. That error outlives a call, so a known message is planted first
 * wherever "left alone" must be told from "replaced".
 */
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "support/failure_cases.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

class BlobQueries : public store_test {
 protected:
  // The prefix "sha256:" is 7 characters, so substr(7, 2) is the first two hex digits. The digest
  // of "hello", sha256:2cf24d..., maps to blobs/sha256/2c/2cf24d..., with those two digits
  // repeated in the file name.
  std::string blob_file(const std::string& digest) const {
    return at("blobs/sha256/" + digest.substr(7, 2) + "/" + digest.substr(7));
  }
};

TEST_F(BlobQueries, StoredBlobIsFoundSizedAndLocated) {
  // An empty blob must report size 0 rather than a failure, and 70000 bytes is more than hash_file
  // reads at once (65536).
  for (const std::string& content : {std::string("hello"), std::string(), std::string(70000, 'z')}) {
    std::string digest = push_blob(content);
    EXPECT_EQ(reg_blob_exists(digest.c_str()), 1);
    EXPECT_EQ(reg_blob_get_size(digest.c_str()), static_cast<std::int64_t>(content.size()));
    char path[4096];
    ASSERT_EQ(reg_blob_get_filepath(digest.c_str(), path, sizeof path), 0);
    EXPECT_EQ(std::string(path), root() + "/blobs/sha256/" + digest.substr(7, 2) + "/" +
                                     digest.substr(7));
    EXPECT_EQ(read_text(path), content);
  }
}

TEST_F(BlobQueries, AbsentBlobs) {
  const std::string missing = digest_of("never pushed");
  // Something other than a regular file where a blob would be is no blob.
  const std::string dir_digest = digest_of("a directory");
  make_dirs(blob_file(dir_digest));
  for (const std::string& digest : {missing, dir_digest}) {
    // For exists, absence is an ordinary answer: 0, with the planted message kept. For filepath
    // and delete it is an error, and filepath must leave the caller's buffer as it was.
    quendral::set_error(REG_ERROR_NONE, "previous");
    EXPECT_EQ(reg_blob_exists(digest.c_str()), 0);
    EXPECT_STREQ(reg_storage_last_error(), "previous");
    char path[4096] = "untouched";
    EXPECT_EQ(reg_blob_get_filepath(digest.c_str(), path, sizeof path), -1);
    EXPECT_EQ(reg_storage_last_error(), "blob not found: " + digest);
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(reg_blob_delete(digest.c_str()), -1);
    EXPECT_EQ(reg_storage_last_error(), "blob not found: " + digest);
  }
  // A missing blob gives size -1 with no new message, unlike a malformed digest, which sets one.
  quendral::set_error(REG_ERROR_NONE, "previous");
  EXPECT_EQ(reg_blob_get_size(missing.c_str()), -1);
  EXPECT_STREQ(reg_storage_last_error(), "previous");
  EXPECT_TRUE(exists(blob_file(dir_digest)));
}

TEST_F(BlobQueries, MalformedDigestsAreRefusedByAllFour) {
  const std::string good = push_blob("hello");
  std::string upper = good;
  // Starts at 7 to keep the prefix in lower case, so that the case of the hex digits is the only
  // fault.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // A good digest has 71 characters, 7 of prefix and 64 of hex, so substr(0, 70) is one digit
  // short.
  for (const std::string& bad : {upper, good.substr(7), "SHA256:" + good.substr(7),
                                 "sha512:" + good.substr(7), good.substr(0, 70), good + "0",
                                 good + "\n", std::string("sha256:")}) {
    const char* d = bad.c_str();
    char path[4096];
    expect_failures({
        {"exists", [&] { return reg_blob_exists(d); }, "invalid digest"},
        {"size", [&] { return reg_blob_get_size(d); }, "invalid digest"},
        {"filepath", [&] { return reg_blob_get_filepath(d, path, sizeof path); }, "invalid digest"},
        {"delete", [&] { return reg_blob_delete(d); }, "invalid digest"},
    });
  }
  EXPECT_EQ(reg_blob_exists(good.c_str()), 1);
}

TEST_F(BlobQueries, PointerChecksComeFirstThenTheReadyFlag) {
  const std::string good = digest_of("x");
  char path[4096];
  // Running the same table before and after cleanup shows that pointers are checked ahead of the
  // ready flag.
  const std::vector<failure_case> null_cases = {
      {"exists", [&] { return reg_blob_exists(nullptr); }, "digest is NULL"},
      {"size", [&] { return reg_blob_get_size(nullptr); }, "digest is NULL"},
      {"delete", [&] { return reg_blob_delete(nullptr); }, "digest is NULL"},
      {"filepath NULL digest", [&] { return reg_blob_get_filepath(nullptr, path, sizeof path); },
       "NULL argument"},
      {"filepath NULL out", [&] { return reg_blob_get_filepath(good.c_str(), nullptr, 4096); },
       "NULL argument"},
      {"filepath size 0", [&] { return reg_blob_get_filepath(good.c_str(), path, 0); },
       "NULL argument"},
  };
  expect_failures(null_cases);
  reg_storage_cleanup();
  expect_failures(null_cases);
  // "bad" is also malformed, yet the ready flag is what gets reported, so it is checked before the
  // digest's form.
  expect_failures({
      {"exists", [&] { return reg_blob_exists("bad"); }, kNotInitialized},
      {"size", [&] { return reg_blob_get_size("bad"); }, kNotInitialized},
      {"filepath", [&] { return reg_blob_get_filepath("bad", path, sizeof path); }, kNotInitialized},
      {"delete", [&] { return reg_blob_delete("bad"); }, kNotInitialized},
  });
}

TEST_F(BlobQueries, FilepathNeedsRoomForThePathAndItsNul) {
  const std::string digest = push_blob("hello");
  const std::string expected = blob_file(digest);
  std::vector<char> buf(expected.size() + 1, '#');
  // One byte short, for the NUL: the call must write nothing, not even a cut path.
  EXPECT_EQ(reg_blob_get_filepath(digest.c_str(), buf.data(), expected.size()), -1);
  EXPECT_STREQ(reg_storage_last_error(), "path buffer too small");
  EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(expected.size() + 1, '#'));
  ASSERT_EQ(reg_blob_get_filepath(digest.c_str(), buf.data(), buf.size()), 0);
  EXPECT_STREQ(buf.data(), expected.c_str());
}

// Two contents whose digests share their first two digits.
std::pair<std::string, std::string> same_prefix_contents() {
  // Two hex digits allow 256 prefixes, so a repeat comes by the 257th string at the latest and the
  // loop ends. A failed emplace keeps the earlier entry, which becomes the first content.
  std::map<std::string, std::string> by_prefix;
  for (int i = 0;; ++i) {
    std::string content = "blob " + std::to_string(i);
    auto [it, fresh] = by_prefix.emplace(hex_of(content).substr(0, 2), content);
    if (!fresh) return {it->second, content};
  }
}

TEST_F(BlobQueries, DeleteRemovesThePrefixDirectoryOnceEmpty) {
  auto [first, second] = same_prefix_contents();
  const std::string a = push_blob(first);
  const std::string b = push_blob(second);
  const std::string prefix = at("blobs/sha256/" + a.substr(7, 2));

  // The second blob shares the prefix directory, so this delete must leave the directory standing.
  ASSERT_EQ(reg_blob_delete(a.c_str()), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(blob_file(a)));
  EXPECT_EQ(reg_blob_exists(a.c_str()), 0);
  EXPECT_TRUE(exists(prefix));
  EXPECT_EQ(read_text(blob_file(b)), second);

  ASSERT_EQ(reg_blob_delete(b.c_str()), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(prefix));
  EXPECT_TRUE(exists(at("blobs/sha256")));
  EXPECT_EQ(reg_blob_delete(b.c_str()), -1);
  EXPECT_EQ(reg_storage_last_error(), "blob not found: " + b);
}

}  // namespace
