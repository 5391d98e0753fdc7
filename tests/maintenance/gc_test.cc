#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "maintenance/digest_set.h"
#include "maintenance/gc.h"
#include "maintenance/maintenance_store.h"
#include "support/unprivileged.h"

namespace {

using namespace quendral_test;

std::string result(bool dry, int total, int reachable, int deleted, long long freed,
                   int stale = 0, long long stale_bytes = 0, bool cancelled = false) {
  return "{\"dry_run\":" + std::string(dry ? "true" : "false") +
         ",\"blobs_total\":" + std::to_string(total) + ",\"blobs_reachable\":" + std::to_string(reachable) +
         ",\"blobs_deleted\":" + std::to_string(deleted) + ",\"bytes_freed\":" + std::to_string(freed) +
         ",\"blobs_kept\":" + std::to_string(total - deleted) + ",\"stale_uploads\":" + std::to_string(stale) +
         ",\"stale_upload_bytes\":" + std::to_string(stale_bytes) +
         ",\"cancelled\":" + (cancelled ? "true" : "false") + ",\"elapsed_ms\":_}";
}

class Gc : public store_test {
 protected:
  std::string last_progress() const { return read_text(at("_gc/progress.json")); }
  // Every regular file below the root but the collection's own state.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root())) {
      std::string rel = std::filesystem::relative(e.path(), root()).string();
      if (!e.is_directory() && !rel.starts_with("_gc")) out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Gc, EmptyStoreCountsNothingAndRecordsTheRun) {
  EXPECT_EQ(masked(reg_gc_json(1)), result(true, 0, 0, 0, 0));
  EXPECT_FALSE(exists(at("_gc/last_run")));
  quendral::set_error(REG_ERROR_NONE, "previous");
  EXPECT_EQ(masked(reg_gc_json(0)), result(false, 0, 0, 0, 0));
  EXPECT_STREQ(reg_storage_last_error(), "");
  EXPECT_TRUE(std::regex_match(read_text(at("_gc/last_run")),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z 0 0\n")));
}

TEST_F(Gc, KeepsExactlyWhatStoredManifestsName) {
  const std::string config = tree.blob("config");
  const std::string shared = tree.blob("shared layer");
  const std::string layer = tree.blob("layer");
  const std::string child_config = tree.blob("child config");
  const std::string index_child = tree.blob("index child");
  const std::string nested = tree.blob("nested");
  // The digest forms that name nothing, and bodies that are not objects.
  const std::string upper = tree.blob("upper");
  const std::string other_prefix = tree.blob("other prefix");
  const std::string in_bad_json = tree.blob("bad json");
  const std::string in_array = tree.blob("array");
  const std::string orphan = tree.blob("orphan");

  tree.body("library/app", image_json(config, {shared, layer, shared}));
  tree.body("library/app", image_json(child_config, {shared}));
  tree.body("library/app", index_json({index_child}));
  tree.body("library", image_json(nested, {}));
  std::string upper_hex = upper.substr(7);
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  tree.body("other", image_json("sha256:" + upper_hex, {"sha512:" + other_prefix.substr(7)}));
  tree.body("other", "{\"config\":{\"digest\":\"" + in_bad_json + "\"}");
  tree.body("other", "[{\"config\":{\"digest\":\"" + in_array + "\"}}]");
  // Names in a prefix directory that are not digests are neither counted nor
  // removed; neither is a blob named by a file that is not a body.
  write_text(at("blobs/sha256/ab/not-a-digest"), "x");
  write_text(tree.ct_path("other", hex_of("{}")), "{\"config\":{\"digest\":\"" + orphan + "\"}}");

  const std::vector<std::string> before = files();
  const std::string dry = masked(reg_gc_json(1));
  const long long freed = 5 + 12 + 8 + 5 + 6;  // upper, other prefix, bad json, array, orphan
  EXPECT_EQ(dry, result(true, 11, 6, 5, freed));
  EXPECT_EQ(files(), before);

  EXPECT_EQ(masked(reg_gc_json(0)), result(false, 11, 6, 5, freed));
  for (const std::string& kept : {config, shared, layer, child_config, index_child, nested})
    EXPECT_TRUE(exists(tree.blob_path(kept))) << kept;
  for (const std::string& gone : {upper, other_prefix, in_bad_json, in_array, orphan})
    EXPECT_FALSE(exists(tree.blob_path(gone))) << gone;
  EXPECT_TRUE(exists(at("blobs/sha256/ab/not-a-digest")));
  // Prefix directories emptied by the sweep go; those still in use stay.
  std::set<std::string> prefixes{"ab"};
  for (const std::string& kept : {config, shared, layer, child_config, index_child, nested})
    prefixes.insert(kept.substr(7, 2));
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(at("blobs/sha256")))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, prefixes);
  EXPECT_TRUE(std::regex_match(read_text(at("_gc/last_run")), std::regex(".*Z 36 5\n")));
  EXPECT_TRUE(last_progress().starts_with(
      "{\"running\":false,\"phase\":\"done\",\"blobs_scanned\":11,\"blobs_total\":11,"
      "\"blobs_deleted\":5,\"bytes_freed\":36,\"dry_run\":false,\"started_unix\":"))
      << last_progress();
}

// The mark reaches every manifest, however many a repository holds and
// however many repositories there are.
TEST_F(Gc, MarkSeesEveryManifestOfEveryRepository) {
  std::vector<std::string> kept;
  for (int i = 0; i < 300; ++i) {
    kept.push_back(tree.blob("crowded " + std::to_string(i)));
    tree.body("crowded", image_json(kept.back(), {}));
  }
  for (int i = 0; i < 1030; ++i) {
    kept.push_back(tree.blob("repo " + std::to_string(i)));
    tree.body("many/r" + std::to_string(i), image_json(kept.back(), {}));
  }
  tree.blob("orphan");
  EXPECT_EQ(masked(reg_gc_json(0)), result(false, 1331, 1330, 1, 6));
  for (const std::string& digest : kept) ASSERT_TRUE(exists(tree.blob_path(digest))) << digest;
}

TEST_F(Gc, UploadsAreStaleAfterFifteenMinutes) {
  const std::time_t now = std::time(nullptr);
  auto upload = [&](const std::string& name, std::time_t age, const std::string& content = "12345") {
    write_text(tree.uploads_dir() + "/" + name, content);
    set_mtime(tree.uploads_dir() + "/" + name, now - age);
  };
  upload("a.part", 900);
  upload("b.part", 5000, "");
  upload(".part", 0);
  upload("c.partial", 0);
  make_dirs(at("uploads/d.part"));
  tree.blob("orphan");

  EXPECT_EQ(masked(reg_gc_json(1)), result(true, 1, 0, 1, 6, 2, 5));
  EXPECT_TRUE(exists(at("uploads/a.part")));
  EXPECT_EQ(masked(reg_gc_json(0)), result(false, 1, 0, 1, 6, 2, 5));
  EXPECT_FALSE(exists(at("uploads/a.part")));
  EXPECT_FALSE(exists(at("uploads/b.part")));
  for (const char* left : {"uploads/.part", "uploads/c.partial", "uploads/d.part"}) EXPECT_TRUE(exists(at(left)));
}

TEST_F(Gc, AnUploadInProgressStopsTheRunAfterTheStaleOnesAreGone) {
  const std::time_t now = std::time(nullptr);
  write_text(at("uploads/old.part"), "x");
  set_mtime(at("uploads/old.part"), now - 3600);
  // Young by a margin the clock cannot cross while the test runs: the exact
  // 900-second boundary is checked where ageing only moves it the right way.
  for (std::time_t when : {now - 890, now + 3600}) {
    SCOPED_TRACE(when - now);
    write_text(at("uploads/young.part"), "x");
    set_mtime(at("uploads/young.part"), when);
    const std::string orphan = tree.blob("orphan");
    EXPECT_EQ(reg_gc_json(0), nullptr);
    EXPECT_STREQ(reg_storage_last_error(), "uploads in progress");
    EXPECT_FALSE(exists(at("uploads/old.part")));
    EXPECT_TRUE(exists(tree.blob_path(orphan)));
    EXPECT_FALSE(exists(at("_gc")));
  }
}

TEST_F(Gc, ACancelRequestLeftFromEarlierIsIgnoredAndRemoved) {
  tree.blob("orphan");
  ASSERT_EQ(reg_gc_cancel(), 0);
  EXPECT_EQ(masked(reg_gc_json(0)), result(false, 1, 0, 1, 6));
  EXPECT_FALSE(exists(at("_gc/cancel")));
}

// A prefix entry that is a symbolic link leads out of the blob store: what it
// leads to is neither counted nor removed, and the link stays.
TEST_F(Gc, ALinkedPrefixDirectoryIsLeftAlone) {
  temp_dir outside;
  const std::string foreign = outside / std::string(64, 'a');
  write_text(foreign, "not a blob of this store");
  make_dirs(at("blobs/sha256"));
  ASSERT_EQ(symlink(outside.path().c_str(), at("blobs/sha256/aa").c_str()), 0);
  tree.blob("orphan");
  EXPECT_EQ(masked(reg_gc_json(0)), result(false, 1, 0, 1, 6));
  EXPECT_TRUE(exists(foreign));
  EXPECT_TRUE(std::filesystem::is_symlink(at("blobs/sha256/aa")));
}

// A write cut short (the process killed) leaves its temporary file beside the
// file it was writing. A real run removes those of the manifests
// directories once they are as old as an abandoned upload.
TEST_F(Gc, OldTemporariesOfCutWritesGoFromManifestsDirectories) {
  const std::string body = tree.body("app", image_json(tree.blob("config"), {}));
  const std::string dir = tree.manifests_dir("app") + "/";
  const std::string hex(64, 'c');
  const std::time_t now = std::time(nullptr);
  struct temporary {
    std::string name;
    std::time_t age;
    bool goes;
  };
  const std::vector<temporary> files = {
      {"." + hex + ".4242.0.tmp", 900, true},
      {"." + hex + ".17.3.tmp", 5000, true},
      {"." + hex + ".4242.1.tmp", 100, false},  // a write may still own it
      {".hidden", 5000, false},                   // not of the library's naming
      {".x.4242.tmp", 5000, false},
      {"." + std::string(65, 'c') + ".1.2.tmp", 5000, false},
  };
  for (const temporary& t : files) {
    write_text(dir + t.name, "partial");
    set_mtime(dir + t.name, now - t.age);
  }
  ASSERT_NE(reg_gc_json(1), nullptr);
  for (const temporary& t : files) EXPECT_TRUE(exists(dir + t.name)) << t.name;
  ASSERT_NE(reg_gc_json(0), nullptr) << reg_storage_last_error();
  for (const temporary& t : files) EXPECT_EQ(exists(dir + t.name), !t.goes) << t.name;
  EXPECT_TRUE(exists(body));
}

// Nothing is swept after a mark that could not read every manifest.
class GcIncompleteMark : public Gc {
 protected:
  void SetUp() override {
    Gc::SetUp();
    named_ = tree.blob("named");
    orphan_ = tree.blob("orphan");
    tree.body("app", image_json(named_, {}));
  }
  void expect_nothing_swept(const std::string& message) {
    EXPECT_STREQ(reg_storage_last_error(), message.c_str());
    EXPECT_TRUE(exists(tree.blob_path(named_)));
    EXPECT_TRUE(exists(tree.blob_path(orphan_)));
    EXPECT_FALSE(exists(at("_gc/last_run")));
    EXPECT_NE(last_progress().find("{\"running\":false,\"phase\":\"done\",\"blobs_scanned\":0,"
                                   "\"blobs_total\":2,\"blobs_deleted\":0,\"bytes_freed\":0,"),
              std::string::npos)
        << last_progress();
  }
  std::string named_;
  std::string orphan_;
};

TEST_F(GcIncompleteMark, ABodyThatCannotBeRead) {
  const std::string hex = std::string(64, 'e');
  ASSERT_EQ(symlink(hex.c_str(), tree.body_path("app", hex).c_str()), 0);
  EXPECT_EQ(reg_gc_json(0), nullptr);
  expect_nothing_swept("cannot read manifest app@sha256:" + hex);
}

TEST_F(GcIncompleteMark, ABodyTooLargeToRead) {
  const std::string path = tree.body_path("app", std::string(64, 'f'));
  write_text(path, "");
  std::filesystem::resize_file(path, 64 * 1024 * 1024 + 1);
  EXPECT_EQ(reg_gc_json(1), nullptr);
  expect_nothing_swept("manifest too large to read: app@sha256:" + std::string(64, 'f'));
}

TEST_F(GcIncompleteMark, DigestsThatCannotBeHeld) {
  std::vector<std::string> layers;
  for (int i = 0; i < 400; ++i) layers.push_back("sha256:" + hex_of(std::to_string(i)));
  tree.body("app", image_json(named_, layers));
  quendral::digest_set small(512);
  EXPECT_EQ(quendral::gc_collect(false, small), nullptr);
  expect_nothing_swept("out of memory");
}

// A real collection where file modes bind; its message, "" on success.
std::string collect_as_unprivileged_owner(const std::string& root) {
  return run_as_unprivileged_owner(root, [] {
    return reg_gc_json(0) == nullptr ? std::string(reg_storage_last_error()) : std::string();
  });
}

// A place below "repositories" that the collection cannot see into may hold
// repositories whose blobs a sweep would take: only what is not there may be
// passed over, and anything else that cannot be listed or examined stops the
// run before the sweep.
struct hidden_repository {
  std::string name;
  std::string repository;  // holds the manifest naming the orphan blob
  std::string deny;        // below the root, made unreadable or unsearchable
  mode_t mode;
  std::string message;
};

void PrintTo(const hidden_repository& c, std::ostream* out) { *out << c.name; }

class GcHiddenRepository : public GcIncompleteMark,
                           public ::testing::WithParamInterface<hidden_repository> {};

TEST_P(GcHiddenRepository, StopsTheRunBeforeTheSweep) {
  const hidden_repository& c = GetParam();
  write_text(at(c.repository + "/_manifests/" + hex_of(image_json(orphan_, {}))),
             image_json(orphan_, {}));
  if (c.repository.starts_with("hidden/")) {
    ASSERT_EQ(symlink(at(c.repository).c_str(), at("repositories/linked").c_str()), 0);
  }
  make_dirs(at("_locks"));  // as in any store that has been pushed to
  const std::string denied = at(c.deny);
  ASSERT_EQ(chmod(denied.c_str(), c.mode), 0);
  const std::string message = collect_as_unprivileged_owner(root());
  chmod(denied.c_str(), 0755);
  EXPECT_EQ(message, c.message);
  EXPECT_TRUE(exists(tree.blob_path(named_)));
  EXPECT_TRUE(exists(tree.blob_path(orphan_)));
  EXPECT_FALSE(exists(at("_gc/last_run")));
}

INSTANTIATE_TEST_SUITE_P(
    Places, GcHiddenRepository,
    ::testing::Values(
        hidden_repository{"UnreadableDirectory", "repositories/team/app", "repositories/team", 0,
                          "cannot list repositories below team"},
        hidden_repository{"UnsearchableDirectory", "repositories/team/app", "repositories/team",
                          0444, "cannot list repositories below team"},
        hidden_repository{"UnsearchableRepository", "repositories/team/app",
                          "repositories/team/app", 0444, "cannot list repositories below team/app"},
        hidden_repository{"LinkIntoAnUnsearchableDirectory", "hidden/app", "hidden", 0444,
                          "cannot list repositories below linked"},
        hidden_repository{"UnreadableManifests", "repositories/team/app",
                          "repositories/team/app/_manifests", 0,
                          "cannot list manifests of repository team/app"},
        // Without its lock the mark could read the repository while a push
        // is storing a manifest there.
        hidden_repository{"UnopenableLockFiles", "repositories/team/app", "_locks", 0,
                          "cannot lock repository team/app"}),
    [](const ::testing::TestParamInfo<hidden_repository>& info) { return info.param.name; });

// A prefix directory that cannot be listed may hold blobs: the sweep leaves
// it in place.
TEST_F(Gc, APrefixDirectoryThatCannotBeListedStays) {
  const std::string orphan = tree.blob("orphan");
  const std::string unlistable = at("blobs/sha256/zz");
  make_dirs(unlistable);
  ASSERT_EQ(chmod(unlistable.c_str(), 0), 0);
  const std::string message = collect_as_unprivileged_owner(root());
  chmod(unlistable.c_str(), 0755);
  EXPECT_EQ(message, "");
  EXPECT_TRUE(exists(unlistable));
  EXPECT_FALSE(exists(tree.blob_path(orphan)));
}

// A claim that cannot be examined may be a push's: the blob stays.
TEST_F(Gc, ABlobWhoseClaimCannotBeExaminedStays) {
  const std::string orphan = tree.blob("orphan");
  const std::string claims = at("_gc/claims");
  write_text(claims + "/" + orphan.substr(7), "");
  ASSERT_EQ(chmod(claims.c_str(), 0), 0);
  const std::string message = collect_as_unprivileged_owner(root());
  chmod(claims.c_str(), 0755);
  EXPECT_EQ(message, "");
  EXPECT_TRUE(exists(tree.blob_path(orphan)));
}

TEST(GcClosed, NeedsAnOpenStore) {
  EXPECT_EQ(reg_gc_json(0), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
}

}  // namespace
