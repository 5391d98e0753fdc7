/*
 * Checks the store-wide counts that reg_storage_get_stats_json reports. Each counting test lays
 * out directories and files with the store helpers, then compares the whole document, so an entry
 * that is wrongly counted or missed changes a number in it. The remaining test covers the call
 * after clean-up. Together they fix what counts as a repository, a tag, a blob or an upload.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "quendral_version.h"
#include "support/json_doc.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

class QueryStats : public store_test {
 protected:
  std::string blob_dir(const char* prefix) const {
    return at(std::string("blobs/sha256/") + prefix);
  }
  // Adds no suffix, so a test can name an upload with or without ".part".
  std::string upload(const char* name) const { return tree.uploads_dir() + "/" + name; }
};

TEST_F(QueryStats, EmptyStore) {
  expect_document(reg_storage_get_stats_json(),
                  R"({"version":")" QUENDRAL_VERSION R"(","repositories":0,"tags":0,"blobs":0,"blob_bytes":0,)"
                  R"("active_uploads":0,"upload_bytes":0})");
}

// Repositories are a, a/b and x/y; tags are a, b and the one whose link is empty. The blobs are
// the three pushed ones and any-name, 10 + 20 + 0 + 4 = 34 bytes, so a file in a prefix directory
// counts under whatever name. Uploads are the three plain files, 5 + 0 + 3 = 8 bytes: the suffix
// does not matter, and a directory is not one.
TEST_F(QueryStats, CountsWhatTheTreeHolds) {
  const std::string hex(64, 'e');
  tree.repo("a");
  tree.tag("a/b", "a", hex);
  tree.tag("a/b", "b", hex);
  make_dirs(tree.tags_dir("a/b") + "/c/current");  // no link: not a tag
  tree.tag_link("x/y", "empty", "");
  make_dirs(at("repositories/not/a/repo"));

  push_blob(std::string(10, 'x'));
  push_blob(std::string(20, 'y'));
  push_blob("");
  write_text(blob_dir("ab") + "/any-name", "1234");
  write_text(at("blobs/sha256/stray"), "not in a prefix directory");
  make_dirs(blob_dir("cd") + "/deeper");
  write_text(blob_dir("cd") + "/deeper/too-deep", "not counted");

  write_text(upload("5b0e7c8a-0000-4000-8000-000000000000.part"), "12345");
  write_text(upload("empty.part"), "");
  write_text(upload("stray"), "abc");
  make_dirs(upload("a-directory"));

  expect_document(reg_storage_get_stats_json(),
                  R"({"version":")" QUENDRAL_VERSION R"(","repositories":3,"tags":3,"blobs":4,"blob_bytes":34,)"
                  R"("active_uploads":3,"upload_bytes":8})");
}

// Puts 600 entries into one directory of each kind, so a scan that stopped early would show. The
// 1100 bare repositories and "big" make 1101.
TEST_F(QueryStats, EveryEntryIsCounted) {
  for (int i = 0; i < 600; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "blob-%d", i);
    write_text(blob_dir("00") + "/" + name, "ab");
    std::snprintf(name, sizeof name, "t%d", i);
    tree.tag("big", name, std::string(64, '0'));
    std::snprintf(name, sizeof name, "u%d.part", i);
    write_text(upload(name), "x");
  }
  for (int i = 0; i < 1100; ++i) tree.repo("r" + std::to_string(i));
  expect_document(reg_storage_get_stats_json(),
                  R"({"version":")" QUENDRAL_VERSION R"(","repositories":1101,"tags":600,"blobs":600,)"
                  R"("blob_bytes":1200,"active_uploads":600,"upload_bytes":600})");
}

// A symbolic link in a prefix directory's place leads out of the store:
// what it leads to is no blob of the store, and the collection leaves it
// alone too.
TEST_F(QueryStats, ALinkedPrefixDirectoryIsNotCounted) {
  temp_dir outside;
  write_text(outside / std::string(64, 'a'), "not a blob of this store");
  push_blob("mine");  // in prefix 3f
  // An assertion, because without the link the counts below would be the same and the test would
  // prove nothing.
  ASSERT_EQ(symlink(outside.path().c_str(), blob_dir("aa").c_str()), 0);
  expect_document(reg_storage_get_stats_json(),
                  R"({"version":"1.12.0","repositories":0,"tags":0,"blobs":1,"blob_bytes":4,)"
                  R"("active_uploads":0,"upload_bytes":0})");
}

TEST_F(QueryStats, MissingDirectoriesCountAsEmpty) {
  // Gives the store something to lose: a count kept in memory would still report this blob after
  // the directories are gone.
  push_blob("gone");
  std::filesystem::remove_all(at("blobs"));
  std::filesystem::remove_all(at("uploads"));
  std::filesystem::remove_all(at("repositories"));
  // A successful call must leave the last error as it was, which the final check reads back.
  quendral::set_error(REG_ERROR_NONE, "previous");
  expect_document(reg_storage_get_stats_json(),
                  R"({"version":")" QUENDRAL_VERSION R"(","repositories":0,"tags":0,"blobs":0,"blob_bytes":0,)"
                  R"("active_uploads":0,"upload_bytes":0})");
  EXPECT_STREQ(reg_storage_last_error(), "previous");
}

TEST_F(QueryStats, NotInitialised) {
  // Copied into a string, so that the refused call can be shown to leave the previous document in
  // the result buffer.
  const std::string before = reg_storage_get_stats_json();
  reg_storage_cleanup();
  EXPECT_EQ(reg_storage_get_stats_json(), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
  EXPECT_EQ(quendral::s_result, before);
}

}  // namespace
