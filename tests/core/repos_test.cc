#include "core/repos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_store.h"

namespace {

using namespace quendral_test;
using quendral::collect_repos;

namespace fsys = std::filesystem;

class Repos : public store_test {
 protected:
  void make_repo(const std::string& name) { make_dirs(at("repositories/" + name + "/_manifests")); }
  std::string repo_path(const std::string& name) const { return at("repositories/" + name); }

  static std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  // Position of name in the walk's list, or -1.
  static long position(const std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : it - names.begin();
  }
};

TEST_F(Repos, EmptyOrMissingRepositoriesDirectory) {
  EXPECT_TRUE(collect_repos().empty());
  fsys::remove(at("repositories"));
  EXPECT_TRUE(collect_repos().empty());
}

TEST_F(Repos, OnlyDirectoriesWithAManifestsDirectoryAreRepositories) {
  make_repo("a");
  make_repo("a/b");                  // nested inside a repository
  make_repo("x/y");                  // below an intermediate level
  make_repo("a/_manifests/hidden");  // inside a manifests directory: never looked at
  make_repo("Upper/back\\slash");
  write_text(at("repositories/file_repo"), "");
  write_text(at("repositories/fake/_manifests"), "a file, not a directory");
  make_dirs(at("repositories/empty/level"));

  const std::vector<std::string> names = collect_repos();
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"Upper/back\\slash", "a", "a/b", "x/y"}));
  EXPECT_LT(position(names, "a"), position(names, "a/b"));
}

TEST_F(Repos, EveryRepositoryOfALargeStoreIsFound) {
  // More than a single directory level used to hold, spread over two levels.
  std::vector<std::string> expected;
  for (int i = 0; i < 1100; ++i) {
    std::string name = "r" + std::to_string(i);
    if (i % 3 == 0) name = "group" + std::to_string(i % 7) + "/" + name;
    make_repo(name);
    expected.push_back(name);
  }
  EXPECT_EQ(sorted(collect_repos()), sorted(expected));
}

TEST_F(Repos, TheWalkReachesAsDeepAsARepositoryNameCan) {
  std::string twelve = "a";
  for (char c = 'b'; c <= 'l'; ++c) twelve += std::string("/") + c;
  // 128 components in 255 bytes: the deepest name that can be pushed.
  std::string deepest = "z";
  while (deepest.size() < 255) deepest += "/z";
  ASSERT_EQ(deepest.size(), 255u);
  make_repo(twelve);
  make_repo(deepest);
  EXPECT_EQ(sorted(collect_repos()), (std::vector<std::string>{twelve, deepest}));
}

TEST_F(Repos, RepositoriesReachedThroughLinksCount) {
  make_dirs(at("elsewhere/linked/_manifests"));
  make_dirs(at("elsewhere/linked/inner/_manifests"));
  fsys::create_directory_symlink(at("elsewhere/linked"), repo_path("linked"));
  // Two links to one directory are two repositories: only loops are cut.
  make_dirs(repo_path("group"));
  fsys::create_directory_symlink(at("elsewhere/linked"), repo_path("group/again"));
  fsys::create_directory_symlink(at("nowhere"), repo_path("dangling"));
  EXPECT_EQ(sorted(collect_repos()), (std::vector<std::string>{"group/again", "group/again/inner",
                                                               "linked", "linked/inner"}));
}

TEST_F(Repos, SymbolicLinkLoopsEnd) {
  make_repo("a");
  make_repo("a/b");
  // A repository holding links to itself and to the top of the walk.
  fsys::create_directory_symlink(".", repo_path("a/self"));
  fsys::create_directory_symlink(".", repo_path("a/self2"));
  fsys::create_directory_symlink("../..", repo_path("a/b/top"));
  const std::vector<std::string> names = collect_repos();
  // Each link is a directory holding "_manifests", so it is named once; the
  // walk does not descend into a directory it is already inside.
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"a", "a/b", "a/self", "a/self2"}));
}

}  // namespace
