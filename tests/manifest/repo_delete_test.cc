/*
 * Deletes repositories through reg_repo_delete and compares the files on disk, and what can still
 * be fetched, before and after. Without protected tags a repository's manifests go, along with
 * parent directories left empty, while nested repositories stay. With protected tags, those that
 * lead to a usable manifest keep their link and manifest files in place. Further tests cover
 * symbolic links, directories that cannot be read and deletions that fail part way, where the
 * point is what must survive. Protection rules are set before the deletion, since they decide what
 * it keeps.
 */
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
#include "support/failure_cases.h"
#include "support/unprivileged.h"

namespace {

using namespace quendral_test;
namespace fs = std::filesystem;

class RepoDelete : public manifest_test {
 protected:
  // Every file below the manifests directory of repo, relative to it.
  std::set<std::string> files_of(const std::string& repo) {
    // The iterator does not descend into symbolic links to directories, and such links are left
    // out of the result. It throws when the manifests directory does not exist, so this suits only
    // repositories that still have one.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(m(repo)))
      if (!entry.is_directory()) files.insert(fs::relative(entry.path(), m(repo)).string());
    return files;
  }
  // A stored manifest consists of three files: the body named by the bare hexadecimal digest, its
  // content type, and the revision link. Tag links are not included, so callers add those
  // themselves.
  std::set<std::string> manifest_files(const std::string& digest) {
    const std::string hex = digest.substr(7);
    return {hex, hex + ".ct", "revisions/sha256/" + hex + "/link"};
  }
  void expect_fails(const char* repo, const std::string& message) {
    // The label needs a real string, so a null name is replaced there, while the call itself still
    // receives the null pointer.
    expect_failure(repo ? repo : "NULL", [repo] { return reg_repo_delete(repo); }, message);
  }
};

TEST_F(RepoDelete, RemovesTheRepositoryAndItsEmptiedParents) {
  push_image("app", "t", "app");
  push_image("team/app", "t", "team app");
  push_image("team/other", "t", "team other");
  push_image("deep/er/app", "t", "deep");
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(at("repositories/app")));
  // "team" has to stay for now because "team/other" lives in it. Once that goes too, the parent is
  // empty and is removed, as are "deep" and "deep/er" at the end.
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
  // This directory holds no manifests directory at any level, so unlike "a/b" and "a/x" it goes
  // with the outer repository.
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
  // Fetching by digest also needs the stored manifest itself, so this checks more than the tag.
  EXPECT_TRUE(fetchable("a/x/y", deeper));
}

TEST_F(RepoDelete, ProtectedTagsStayInPlaceWithTheirManifestsAndNothingElse) {
  reg_tag_protection_set("stable;keep-*");
  const std::string stable = push_image("app", "stable", "stable");
  // The same body gives the same digest, so both tags lead to one manifest, whose files must be
  // kept once for the two of them.
  ASSERT_EQ(put("app", "keep-1", image("stable")), stable);  // two protected tags, one manifest
  push_image("app", "latest", "latest");
  const std::string body = image("untagged");
  // Pushed by digest, this manifest has no tag that could protect it, so it must go.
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
  // The comparison is for the exact set: three tag links and two manifests of three files each,
  // nine files in all. It catches leftovers of "latest", the untagged manifest and the stray file
  // as well as losses.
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
  // The rule covers all the tags here, but none of them leads to a usable manifest: one body is
  // missing, one is empty, one link holds no digest, and one tag has no link file. With nothing
  // worth keeping, the whole repository is removed.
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
  // Each number is its own body, so there are 600 different manifests to keep as well as 600 tags.
  // A fixed-size list of kept entries that was too short would lose some of them.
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
  // The links stand in three places the deletion passes through: inside a tag that goes, in the
  // manifests directory, and beside it in the repository directory. The kept tag "stable" makes
  // the call pick out what to remove instead of clearing the tree as a whole.
  fs::create_directory_symlink(outside.path(), m("app", "tags/t/current/linked"));
  fs::create_directory_symlink(outside.path(), m("app", "elsewhere"));
  fs::create_directory_symlink(outside.path(), at("repositories/app/beside"));
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(outside / "precious"), "keep me");
  EXPECT_FALSE(exists(m("app", "elsewhere")));
  EXPECT_FALSE(exists(at("repositories/app/beside")));
  EXPECT_TRUE(fetchable("app", "stable"));
}

// A symbolic link at the repository directory, its manifests directory or
// its tags directory is removed as a link; what it leads to (here another
// repository) stays whole. Under a rule that protects a tag beyond the link
// the call fails and removes nothing.
struct linked_place {
  // Used as the suffix of the generated test name, so it may contain only letters and digits.
  std::string name;
  std::string link;  // below the repositories directory
  std::string target;
};

void PrintTo(const linked_place& c, std::ostream* out) { *out << c.name; }

class RepoDeleteThroughLink : public RepoDelete,
                              public ::testing::WithParamInterface<linked_place> {};

TEST_P(RepoDeleteThroughLink, RemovesTheLinkAndNothingItLeadsTo) {
  const linked_place& c = GetParam();
  push_image("real", "stable", "stable");
  push_image("real", "t", "t");
  // app holds the manifest of stable too, so a tag stable seen through a
  // link into real would be kept.
  push_image("app", "own", "stable");
  const std::string link = at("repositories/" + c.link);
  // Whatever the setup pushed at this place must be gone before a link can be created there. For
  // "alias" nothing exists yet, and the call does no harm.
  fs::remove_all(link);
  make_dirs(fs::path(link).parent_path());
  fs::create_directory_symlink(at("repositories/" + c.target), link);
  const std::set<std::string> real = files_of("real");
  // The repository to delete is the first part of the path, so "app/_manifests/tags" gives "app".
  // In "alias" there is no slash, find returns npos, and substr then yields the whole name.
  const std::string name = c.link.substr(0, c.link.find('/'));

  reg_tag_protection_set("stable");
  // The tag "stable" is protected and can be seen only by going through the link, so the deletion
  // has to stop before its first removal.
  expect_fails(name.c_str(), "delete repository failed: " + name);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(files_of("real"), real);

  reg_tag_protection_set(nullptr);
  ASSERT_EQ(reg_repo_delete(name.c_str()), 0) << reg_storage_last_error();
  // symlink_status asks about the link itself and not about its target, which still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(exists(at("repositories/" + name)));
  EXPECT_EQ(files_of("real"), real);
  EXPECT_TRUE(fetchable("real", "stable"));
  EXPECT_TRUE(fetchable("real", "t"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, RepoDeleteThroughLink,
    ::testing::Values(linked_place{"RepositoryDirectory", "alias", "real"},
                      linked_place{"ManifestsDirectory", "app/_manifests", "real/_manifests"},
                      linked_place{"TagsDirectory", "app/_manifests/tags", "real/_manifests/tags"}),
    [](const ::testing::TestParamInfo<linked_place>& info) { return info.param.name; });

// A protected tag whose link holds the digest and a line feed resolves only
// once the link is its 71 bytes: the deletion that keeps it writes it so,
// and writes again the revision link and content type it finds missing.
TEST_F(RepoDelete, AKeptTagResolvesAfterwards) {
  reg_tag_protection_set("stable;pinned");
  const std::string stable = push_image("app", "stable", "stable");
  const std::string pinned = push_image("app", "pinned", "pinned");
  push_image("app", "latest", "latest");
  write_text(tag_link("app", "stable"), stable + "\n");
  // Confirms the starting point: with the added line feed the tag does not resolve, so a later
  // successful fetch is the work of the deletion.
  ASSERT_FALSE(fetchable("app", "stable"));
  fs::remove(rev_link("app", pinned));
  fs::remove(ct_file("app", pinned));
  ASSERT_EQ(reg_repo_delete("app"), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(tag_link("app", "stable")), stable);
  EXPECT_EQ(read_text(rev_link("app", pinned)), pinned);
  // The removed content type is replaced by the default media type.
  EXPECT_EQ(read_text(ct_file("app", pinned)), quendral::kDefaultMediaType);
  std::set<std::string> expected = {"tags/stable/current/link", "tags/pinned/current/link"};
  expected.merge(manifest_files(stable));
  expected.merge(manifest_files(pinned));
  EXPECT_EQ(files_of("app"), expected);
  for (const std::string& reference : {std::string("stable"), std::string("pinned"), pinned})
    EXPECT_TRUE(fetchable("app", reference)) << reference;
}

// A deletion that cannot see all it must remove (its tags directory, or the
// repository directory itself) fails before it removes anything.
struct unlistable_place {
  std::string name;
  // An empty value picks the repository directory, because the tags directory and the repository
  // directory lie at different levels.
  std::string deny;  // below the manifests directory of app, or "" for the repository
  mode_t mode;
};

void PrintTo(const unlistable_place& c, std::ostream* out) { *out << c.name; }

class RepoDeleteUnlistable : public RepoDelete,
                             public ::testing::WithParamInterface<unlistable_place> {};

TEST_P(RepoDeleteUnlistable, RemovesNothing) {
  const unlistable_place& c = GetParam();
  const std::string digest = push_image("app", "t", "t");
  write_text(at("repositories/app/stray"), "beside");
  // Taken before the permissions change, while the whole tree can still be read.
  const std::set<std::string> before = files_of("app");
  const std::string denied = c.deny.empty() ? at("repositories/app") : m("app", c.deny);
  ASSERT_EQ(chmod(denied.c_str(), c.mode), 0);
  // Permission bits do not hold back a privileged user, so the call runs as an unprivileged owner
  // of the store. The outcome comes back as text, which tells a success from the error message.
  const std::string message = run_as_unprivileged_owner(root(), [] {
    return reg_repo_delete("app") == 0 ? std::string("deleted") : std::string(reg_storage_last_error());
  });
  // The mode is restored before the checks, which have to list and read the same directories.
  chmod(denied.c_str(), 0755);
  EXPECT_EQ(message, "delete repository failed: app");
  EXPECT_EQ(files_of("app"), before);
  EXPECT_TRUE(exists(at("repositories/app/stray")));
  EXPECT_TRUE(fetchable("app", "t"));
}

// Mode 0 closes the tags directory completely. Mode 0311 lets the owner enter the repository
// directory and change entries but not list them, so its manifests can be reached by name while
// whatever lies beside them stays unseen.
INSTANTIATE_TEST_SUITE_P(Places, RepoDeleteUnlistable,
                         ::testing::Values(unlistable_place{"TagsDirectory", "tags", 0},
                                           unlistable_place{"RepositoryDirectory", "", 0311}),
                         [](const ::testing::TestParamInfo<unlistable_place>& info) {
                           return info.param.name;
                         });

// A directory beside the manifests that cannot be searched may hold a
// nested repository: it stays, as a nested repository does.
TEST_F(RepoDelete, ADirectoryThatMayHoldARepositoryStays) {
  push_image("app", "t", "outer");
  push_image("app/x/y", "t", "nested");
  const std::string x = at("repositories/app/x");
  // With read but no search permission the name "y" can be listed, but nothing can be learned
  // about what it holds.
  ASSERT_EQ(chmod(x.c_str(), 0444), 0);
  const std::string message = run_as_unprivileged_owner(root(), [] {
    return reg_repo_delete("app") == 0 ? std::string() : std::string(reg_storage_last_error());
  });
  // Search permission has to be back before the nested repository can be fetched below.
  chmod(x.c_str(), 0755);
  EXPECT_EQ(message, "");
  EXPECT_FALSE(exists(m("app")));
  EXPECT_TRUE(fetchable("app/x/y", "t"));
}

TEST_F(RepoDelete, ProtectedTagsSurviveADeletionThatFailsPartWay) {
  reg_tag_protection_set("stable");
  const std::string stable = push_image("app", "stable", "stable");
  push_image("app", "latest", "latest");
  {
    // The obstacle lies inside the manifests directory and lasts until the end of the block. The
    // call fails, but "latest" is already gone by then, so the failure comes after removal has
    // begun and the protected tag must have been spared all the way.
    undeletable_tree stuck(m("app"), "stuck");
    expect_fails("app", "delete repository failed: app");
    EXPECT_TRUE(fetchable("app", "stable"));
    EXPECT_TRUE(fetchable("app", stable));
    EXPECT_FALSE(fetchable("app", "latest"));
  }
  reg_tag_protection_set(nullptr);
  {
    // This time the obstacle lies beside the manifests directory and no rule is set. The call
    // still reports a failure although the manifests themselves have been removed.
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
  // "team" exists only as the parent directory of "team/app" and has no manifests of its own, so
  // it is not a repository.
  expect_fails("team", "repository not found: team");
  write_text(at("repositories/file"), "x");
  expect_fails("file", "repository not found: file");
  // After the cleanup an empty name is still reported first, but the missing initialization now
  // comes before the check of the name "a..b".
  reg_storage_cleanup();
  expect_fails("", "NULL argument");
  expect_fails("a..b", kNotInitialized);
  // The one real repository must have come through all the refused calls unchanged.
  EXPECT_TRUE(exists(tag_link("team/app", "t")));
}

}  // namespace
