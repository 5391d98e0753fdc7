/*
 * Opens, reopens and closes the registry store through its C interface, and reads the library's
 * own state (s_root, s_seed, s_protect) beside the public results. That state belongs to the
 * process, not to a test, so the fixture's teardown closes the store and lifts the tag protection.
 * A typical test lays files under its own temporary directory, calls reg_storage_init, then
 * compares the return code, the last error, s_root and the files on disk. Whether the store is
 * open is learnt by asking for a blob that was never stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "quendral_version.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

namespace fsys = std::filesystem;

const std::string kConfig =
    "{\n"
    "  \"schemaVersion\": 2,\n"
    "  \"title\": \"quendral-registry-storage\",\n"
    "  \"version\": \"" QUENDRAL_VERSION "\",\n"
    "  \"maxUploadSize\": -1\n"
    "}\n";

// Must stay the first test of this program: nothing has written the last
// error yet.
TEST(ContextFirstCall, LastErrorStartsEmpty) {
  const char* error = reg_storage_last_error();
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "");
}

class Context : public ::testing::Test {
 protected:
  // Cleanup alone leaves the tag protection in force, so it needs its own reset. Both run before
  // dir_ is destroyed, so the store is closed while its directory still stands.
  void TearDown() override {
    reg_storage_cleanup();
    reg_tag_protection_set(nullptr);
  }

  // A blob file placed straight into a store, found only there.
  static std::string place_blob(const std::string& root, std::string_view content) {
    const std::string digest = digest_of(content);
    // The digest starts with the seven characters "sha256:", so substr(7) is the bare hex, and its
    // first two digits name the subdirectory.
    write_text(root + "/blobs/sha256/" + digest.substr(7, 2) + "/" + digest.substr(7),
               std::string(content));
    return digest;
  }
  // 1 or 0 when the store is open, -1 and the not-initialised message when
  // it is not.
  static int probe() { return reg_blob_exists(digest_of("probe").c_str()); }

  temp_dir dir_;
};

TEST_F(Context, FreshRootGetsItsTreeAndConfig) {
  const std::string root = dir_ / "new/store";
  // Leaves an error message behind, so that the empty message after the successful init proves
  // that init cleared it.
  ASSERT_EQ(reg_storage_init(""), -1);
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  ASSERT_EQ(reg_storage_init(root.c_str()), 0);
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_STREQ(reg_storage_last_error(), "");
  EXPECT_STREQ(quendral::s_root, root.c_str());
  EXPECT_EQ(probe(), 0);

  for (const char* dir : {"blobs/sha256", "repositories", "uploads"})
    EXPECT_TRUE(fsys::is_directory(root + "/" + dir)) << dir;
  EXPECT_FALSE(exists(root + "/_gc"));
  // The text around the version takes 105 bytes, so 111 holds only for a version of six
  // characters; one of another length changes this number.
  ASSERT_EQ(kConfig.size(), 111u);
  EXPECT_EQ(read_text(root + "/config.json"), kConfig);

  // The seed mixes the time with the address of the generator state.
  const auto addr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&quendral::s_seed));
  // XOR with the same address undoes the mix, since (t ^ a) ^ a = t. What remains must lie between
  // the two clock readings taken around init.
  const std::uint32_t time_part = quendral::s_seed ^ addr;
  EXPECT_NE(quendral::s_seed, 0u);
  if (quendral::s_seed != 0x9e3779b9u) {
    EXPECT_GE(time_part, before);
    EXPECT_LE(time_part, after);
  }
}

TEST_F(Context, ExistingEntriesAreAccepted) {
  const std::string root = dir_.path();
  write_text(root + "/config.json", "not ours");
  // Init accepts any entry of this name, so the wrong type only shows when an upload tries to
  // create its file below it.
  write_text(root + "/uploads", "a file where the uploads directory belongs");
  const std::string digest = place_blob(root, "kept");
  ASSERT_EQ(reg_storage_init(root.c_str()), 0) << reg_storage_last_error();
  ASSERT_EQ(reg_storage_init(root.c_str()), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(root + "/config.json"), "not ours");
  EXPECT_EQ(reg_blob_exists(digest.c_str()), 1);

  char uuid[37];
  EXPECT_EQ(reg_blob_start_upload(uuid), -1);
  const std::string error = reg_storage_last_error();
  const std::string prefix = "cannot create upload file: " + root + "/uploads/";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix);
  // The upload id differs from run to run, so only the length is compared: 36 characters of id, as
  // uuid[37] holds them without the NUL, and a suffix of five.
  EXPECT_EQ(error.size(), prefix.size() + 36 + 5);
}

TEST_F(Context, OneTrailingSlashIsRemoved) {
  const std::string root = dir_.path();
  const std::string digest = place_blob(root, "content");
  const std::string hex = digest.substr(7);
  struct slash_case {
    std::string given;
    std::string stored;
  };
  const slash_case cases[] = {
      {root, root},
      {root + "/", root},
      {root + "//", root + "/"},
  };
  for (const slash_case& c : cases) {
    ASSERT_EQ(reg_storage_init(c.given.c_str()), 0) << c.given;
    EXPECT_EQ(std::string(quendral::s_root), c.stored);
    // The doubled slash still addresses the same files.
    EXPECT_EQ(reg_blob_exists(digest.c_str()), 1);
    char path[4096];
    ASSERT_EQ(reg_blob_get_filepath(digest.c_str(), path, sizeof path), 0);
    // The stored root goes in front unchanged, so the last case expects a path with a doubled
    // slash, root//blobs/sha256/ and so on.
    EXPECT_EQ(std::string(path), c.stored + "/blobs/sha256/" + hex.substr(0, 2) + "/" + hex);
  }
}

// A path of exactly n bytes below base, made of components of legal length.
std::string path_of_length(const std::string& base, std::size_t n) {
  std::string path = base;
  // Each round adds a slash and up to 200 bytes, measured after the slash. From 3297 bytes to
  // 3499, the first round reaches 3498 and the second has room for its slash alone.
  while (path.size() < n) {
    path += '/';
    path += std::string(std::min<std::size_t>(200, n - path.size()), 'c');
  }
  // A slash that took the last byte becomes a letter and lengthens the component before it, to 201
  // bytes in that example. The length stays n, and the path does not end in the slash that init
  // would strip.
  if (path.back() == '/') path.back() = 'c';
  return path;
}

TEST_F(Context, RootOfTheLongestLengthIsAccepted) {
  // Only the string is built here, so init has to make every missing directory on the way down.
  // One byte more is refused in the next test.
  const std::string longest = path_of_length(dir_.path(), 3499);
  ASSERT_EQ(longest.size(), 3499u);
  ASSERT_EQ(reg_storage_init(longest.c_str()), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(longest + "/config.json"), kConfig);
  EXPECT_EQ(probe(), 0);
}

TEST_F(Context, FailedInitLeavesTheStoreClosed) {
  const std::string good = dir_ / "good";
  const std::string bad = dir_ / "bad";
  const std::string longest = path_of_length(dir_.path(), 3499);
  struct init_failure {
    const char* what;
    std::function<void()> prepare;
    std::optional<std::string> root;  // nullopt: NULL
    std::string message;
    bool stays_open;         // the checks of arguments come before the close
    std::string root_after;  // s_root after the failure
  };
  // The rows follow the order of steps in init. NULL and empty are refused with the old store
  // still open; a root that is too long is refused after the close, with s_root empty; later
  // failures leave s_root naming the new root although the store is closed. The length counts the
  // trailing slash, so 3499 bytes and a slash fail. A lone "/" loses its slash and becomes an
  // empty root, hence nothing after the colon.
  const std::vector<init_failure> cases = {
      {"NULL", [] {}, std::nullopt, "storage root dir is empty", true, good},
      {"empty", [] {}, "", "storage root dir is empty", true, good},
      {"3500 bytes", [] {}, longest + "c", "storage root dir too long (max 3499 chars)", false, ""},
      {"3499 bytes and a slash", [] {}, longest + "/", "storage root dir too long (max 3499 chars)",
       false, ""},
      {"file system root", [] {}, "/", "mkdirs failed: ", false, ""},
      {"blobs is a file", [&] { write_text(bad + "/blobs", "x"); }, bad,
       "mkdirs failed: " + bad + "/blobs/sha256", false, bad},
      {"config.json is a directory", [&] { make_dirs(bad + "/config.json/inner"); }, bad,
       "write config.json failed", false, bad},
  };
  for (const init_failure& c : cases) {
    // Each row starts without the bad root, so what the checks after the loop find there comes
    // from the last row alone.
    fsys::remove_all(bad);
    c.prepare();
    ASSERT_EQ(reg_storage_init(good.c_str()), 0) << c.what;
    EXPECT_EQ(reg_storage_init(c.root ? c.root->c_str() : nullptr), -1) << c.what;
    // Must be read before the probe, which on a closed store replaces this message with its own.
    EXPECT_EQ(reg_storage_last_error(), c.message) << c.what;
    EXPECT_EQ(std::string(quendral::s_root), c.root_after) << c.what;
    if (c.stays_open) {
      EXPECT_EQ(probe(), 0) << c.what;
      EXPECT_EQ(reg_storage_last_error(), c.message) << c.what;
    } else {
      EXPECT_EQ(probe(), -1) << c.what;
      EXPECT_STREQ(reg_storage_last_error(), kNotInitialized) << c.what;
    }
  }
  // The directories made before the failing step stay, the directory in the
  // way is untouched, and no temporary file is left.
  std::vector<std::string> left;
  for (const auto& e : fsys::directory_iterator(bad)) left.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"blobs", "config.json", "repositories", "uploads"}));
  EXPECT_TRUE(fsys::is_directory(bad + "/config.json/inner"));
}

TEST_F(Context, ASecondInitMovesToTheNewRoot) {
  const std::string first = dir_ / "first";
  const std::string second = dir_ / "second";
  const std::string in_first = place_blob(first, "in first");
  const std::string in_second = place_blob(second, "in second");
  ASSERT_EQ(reg_storage_init(first.c_str()), 0);
  EXPECT_EQ(reg_blob_exists(in_first.c_str()), 1);
  // No cleanup in between: init itself has to let go of the first root.
  ASSERT_EQ(reg_storage_init(second.c_str()), 0);
  EXPECT_EQ(reg_blob_exists(in_first.c_str()), 0);
  EXPECT_EQ(reg_blob_exists(in_second.c_str()), 1);
  EXPECT_EQ(read_text(second + "/config.json"), kConfig);
}

TEST_F(Context, MessagesOutliveSuccessAndCleanup) {
  reg_tag_protection_set("latest");
  // Copied in the form the library keeps, so the comparison at the end does not depend on how the
  // setting is stored.
  const std::string protect = quendral::s_protect;
  ASSERT_EQ(reg_storage_init(dir_.path().c_str()), 0);
  EXPECT_EQ(reg_blob_exists("sha256:short"), -1);
  EXPECT_STREQ(reg_storage_last_error(), "invalid digest");
  EXPECT_EQ(probe(), 0);
  EXPECT_STREQ(reg_storage_last_error(), "invalid digest");

  reg_storage_cleanup();
  // A second cleanup on a closed store must change nothing, the message included.
  reg_storage_cleanup();
  EXPECT_STREQ(reg_storage_last_error(), "invalid digest");
  EXPECT_STREQ(quendral::s_root, "");
  EXPECT_EQ(probe(), -1);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
  // Cleanup closes the store but leaves its files, so the init below opens the same tree again.
  EXPECT_TRUE(fsys::is_directory(dir_ / "blobs/sha256"));

  ASSERT_EQ(reg_storage_init(dir_.path().c_str()), 0);
  EXPECT_STREQ(reg_storage_last_error(), "");
  EXPECT_EQ(std::string(quendral::s_protect), protect);
}

}  // namespace
