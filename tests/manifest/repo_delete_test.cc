#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "manifest/manifest_fixture.h"

namespace {

using namespace quendral_test;
namespace fs = std::filesystem;

class RepoDelete : public manifest_test {
 protected:
  bool fetchable(const std::string& repo, const std::string& reference) {
    char type[127], digest[72];
    return reg_manifest_get(repo.c_str(), reference.c_str(), type, digest) != nullptr;
  }
  // Every file below the manifests directory of repo, relative to it.
  std::set<std::string> files_of(const std::string& repo) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(m(repo)))
      if (!entry.is_directory()) files.insert(fs::relative(entry.path(), m(repo)).string());
    return files;
  }
  std::set<std::string> manifest_files(const std::string& digest) {
    const std::string hex = digest.substr(7);
    return {hex, hex + ".ct", "revisions/sha256/" + hex + "/link"};
  }
  void expect_fails(const char* repo, const std::string& message) {
    quendral::set_error("previous");
    EXPECT_EQ(reg_repo_delete(repo), -1) << (repo ? repo : "NULL");
    EXPECT_EQ(reg_storage_last_error(), message);
  }
};

TEST_F(RepoDelete, RemovesTheRepositoryAndItsEmptiedParents) {
  push_image("app", "t", "app");
  push_image("team/app", "t", "team app");
  push_image("team/other", "t", "team other");
  push_image("deep/er/app", "t", "deep");
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(at("repositories/app")));
  ASSERT_EQ(reg_repo_delete("team/app"), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(at("repositories/team/app")));
  EXPECT_TRUE(fetchable("team/other", "t"));
  ASSERT_EQ(reg_repo_delete("team/other"), 0) << reg_storage_last_error();
  ASSERT_EQ(reg_repo_delete("deep/er/app"), 0) << reg_storage_last_error();
  EXPECT_TRUE(fs::is_empty(at("repositories")));
  expect_fails("app", "repository not found: app");
}

TEST_F(RepoDelete, NestedRepositoriesStayWhole) {
  push_image("a", "t", "outer");
  const std::string inner = push_image("a/b", "t", "inner");
  const std::string deeper = push_image("a/x/y", "t", "deeper");
  write_text(at("repositories/a/stray"), "stray file");
  write_text(at("repositories/a/junk/file"), "not a repository");
  ASSERT_EQ(reg_repo_delete("a"), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(m("a")));
  EXPECT_FALSE(exists(at("repositories/a/stray")));
  EXPECT_FALSE(exists(at("repositories/a/junk")));
  EXPECT_TRUE(fetchable("a/b", "t"));
  EXPECT_TRUE(fetchable("a/x/y", "t"));
  EXPECT_EQ(files_of("a/b"), (std::set<std::string>{"tags/t/current/link", inner.substr(7),
                                                    inner.substr(7) + ".ct",
                                                    "revisions/sha256/" + inner.substr(7) + "/link"}));
  expect_fails("a", "repository not found: a");
  // An intermediate level is no repository.
  expect_fails("a/x", "repository not found: a/x");
  EXPECT_TRUE(fetchable("a/x/y", deeper));
}

TEST_F(RepoDelete, ProtectedTagsStayInPlaceWithTheirManifestsAndNothingElse) {
  reg_tag_protection_set("stable;keep-*");
  const std::string stable = push_image("app", "stable", "stable");
  ASSERT_EQ(put("app", "keep-1", image("stable")), stable);  // two protected tags, one manifest
  push_image("app", "latest", "latest");
  const std::string body = image("untagged");
  put("app", digest_of(body), body);
  const std::string kept2 = push_image("app", "keep-2", "second");
  write_text(m("app", "stray"), "x");
  push_image("app/nested", "stable", "nested");

  // Retention judges a tag's age by its link's time: it must survive.
  struct utimbuf old_times = {1000000000, 1000000000};
  ASSERT_EQ(utime(tag_link("app", "stable").c_str(), &old_times), 0);

  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  std::set<std::string> expected = {"tags/stable/current/link", "tags/keep-1/current/link",
                                    "tags/keep-2/current/link"};
  expected.merge(manifest_files(stable));
  expected.merge(manifest_files(kept2));
  EXPECT_EQ(files_of("app"), expected);
  struct stat st;
  ASSERT_EQ(stat(tag_link("app", "stable").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_TRUE(fetchable("app", "stable"));
  EXPECT_TRUE(fetchable("app", "keep-1"));
  EXPECT_TRUE(fetchable("app", "keep-2"));
  EXPECT_FALSE(fetchable("app", "latest"));
  EXPECT_TRUE(fetchable("app/nested", "stable"));
  EXPECT_FALSE(exists(m("app", "tags/latest")));

  // Deleting it again changes nothing more.
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  EXPECT_EQ(files_of("app"), expected);
}

TEST_F(RepoDelete, BrokenProtectedTagsGoWithTheRepository) {
  reg_tag_protection_set("*");
  const std::string no_body = push_image("app", "no-body", "a");
  const std::string empty_body = push_image("app", "empty-body", "b");
  push_image("app", "bad-link", "c");
  fs::remove(body_file("app", no_body));
  write_text(body_file("app", empty_body), "");
  write_text(tag_link("app", "bad-link"), "sha256:nothex");
  make_dirs(m("app", "tags/no-link/current"));
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(at("repositories/app")));
}

TEST_F(RepoDelete, EveryProtectedTagIsKeptHoweverManyThereAre) {
  reg_tag_protection_set("p*");
  for (int i = 0; i < 600; ++i) push_image("app", "p" + std::to_string(i), std::to_string(i));
  push_image("app", "gone", "gone");
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  for (int i = 0; i < 600; ++i) EXPECT_TRUE(fetchable("app", "p" + std::to_string(i))) << i;
  EXPECT_FALSE(exists(m("app", "tags/gone")));
}

TEST_F(RepoDelete, LinksAreRemovedNeverFollowed) {
  temp_dir outside;
  write_text(outside / "precious", "keep me");
  reg_tag_protection_set("stable");
  push_image("app", "stable", "stable");
  push_image("app", "t", "t");
  fs::create_directory_symlink(outside.path(), m("app", "tags/t/current/linked"));
  fs::create_directory_symlink(outside.path(), m("app", "elsewhere"));
  fs::create_directory_symlink(outside.path(), at("repositories/app/beside"));
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(outside / "precious"), "keep me");
  EXPECT_FALSE(exists(m("app", "elsewhere")));
  EXPECT_FALSE(exists(at("repositories/app/beside")));
  EXPECT_TRUE(fetchable("app", "stable"));
}

TEST_F(RepoDelete, ProtectedTagsSurviveADeletionThatFailsPartWay) {
  reg_tag_protection_set("stable");
  const std::string stable = push_image("app", "stable", "stable");
  push_image("app", "latest", "latest");
  {
    undeletable_tree stuck(m("app"), "stuck");
    expect_fails("app", "delete repository failed: app");
    EXPECT_TRUE(fetchable("app", "stable"));
    EXPECT_TRUE(fetchable("app", stable));
    EXPECT_FALSE(fetchable("app", "latest"));
  }
  reg_tag_protection_set(nullptr);
  {
    undeletable_tree stuck(at("repositories/app"), "stuck");
    expect_fails("app", "delete repository failed: app");
    EXPECT_FALSE(exists(m("app")));
  }
}

TEST_F(RepoDelete, ArgumentChecksInOrder) {
  push_image("team/app", "t", "app");
  expect_fails(nullptr, "NULL argument");
  expect_fails("", "NULL argument");
  expect_fails("a..b", "invalid repository name");
  expect_fails("nope", "repository not found: nope");
  expect_fails("team", "repository not found: team");
  write_text(at("repositories/file"), "x");
  expect_fails("file", "repository not found: file");
  reg_storage_cleanup();
  expect_fails("", "NULL argument");
  expect_fails("a..b", "not initialized - call reg_storage_init first");
  EXPECT_TRUE(exists(tag_link("team/app", "t")));
}

}  // namespace
