#include "core/repos.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "manifest/manifest_fixture.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;
using quendral::collect_repos;

namespace fsys = std::filesystem;

class Repos : public store_test {
 protected:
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
  tree.repo("a");
  tree.repo("a/b");                  // nested inside a repository
  tree.repo("x/y");                  // below an intermediate level
  tree.repo("a/_manifests/hidden");  // inside a manifests directory: never looked at
  tree.repo("Upper/back\\slash");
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
    tree.repo(name);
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
  tree.repo(twelve);
  tree.repo(deepest);
  EXPECT_EQ(sorted(collect_repos()), (std::vector<std::string>{twelve, deepest}));
}

TEST_F(Repos, RepositoriesReachedThroughLinksCount) {
  make_dirs(at("elsewhere/linked/_manifests"));
  make_dirs(at("elsewhere/linked/inner/_manifests"));
  fsys::create_directory_symlink(at("elsewhere/linked"), tree.repo_dir("linked"));
  // A second link to the same directory is a repository too, but the
  // directory is walked once, below whichever link the walk met first.
  make_dirs(tree.repo_dir("group"));
  fsys::create_directory_symlink(at("elsewhere/linked"), tree.repo_dir("group/again"));
  fsys::create_directory_symlink(at("nowhere"), tree.repo_dir("dangling"));
  const std::vector<std::string> names = sorted(collect_repos());
  const std::vector<std::string> inner_below_link = {"group/again", "linked", "linked/inner"};
  const std::vector<std::string> inner_below_group = {"group/again", "group/again/inner", "linked"};
  EXPECT_TRUE(names == inner_below_link || names == inner_below_group)
      << ::testing::PrintToString(names);
}

// Each level of the chain holds two links to the next level: a walk that
// went down every path would meet 2^30 directories at the bottom.
TEST_F(Repos, EachDirectoryIsWalkedOnceHoweverManyPathsLeadToIt) {
  constexpr int kLevels = 30;
  auto level = [&](int i) { return at("chain/l" + std::to_string(i)); };
  for (int i = 0; i <= kLevels; ++i) make_dirs(level(i) + "/_manifests");
  for (int i = 0; i < kLevels; ++i) {
    fsys::create_directory_symlink(level(i + 1), level(i) + "/a");
    fsys::create_directory_symlink(level(i + 1), level(i) + "/b");
  }
  fsys::create_directory_symlink(level(0), tree.repo_dir("c"));
  const std::vector<std::string> names = collect_repos();
  // Per level both links are named and one of them is walked on.
  ASSERT_EQ(names.size(), 1u + 2 * kLevels);
  std::vector<int> per_depth(kLevels + 1, 0);
  for (const std::string& name : names) ++per_depth[std::count(name.begin(), name.end(), '/')];
  EXPECT_EQ(per_depth[0], 1);
  for (int d = 1; d <= kLevels; ++d) EXPECT_EQ(per_depth[d], 2) << d;
}

TEST_F(Repos, SymbolicLinkLoopsEnd) {
  tree.repo("a");
  tree.repo("a/b");
  // A repository holding links to itself and to the top of the walk.
  fsys::create_directory_symlink(".", tree.repo_dir("a/self"));
  fsys::create_directory_symlink(".", tree.repo_dir("a/self2"));
  fsys::create_directory_symlink("../..", tree.repo_dir("a/b/top"));
  const std::vector<std::string> names = collect_repos();
  // Each link is a directory holding "_manifests", so it is named once; the
  // walk does not descend into a directory it is already inside.
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"a", "a/b", "a/self", "a/self2"}));
}

// Runs work on a thread with a stack of stack_bytes, as a server's worker
// thread would; a walk whose stack grows with depth overflows it.
void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

class DeepestName : public manifest_test {};

// 128 one-letter components in 255 bytes: the deepest name that can be
// pushed. Every call that walks the whole store must handle it on a small
// stack.
TEST_F(DeepestName, StoreWideCallsFitASmallStack) {
  std::string deepest = "z";
  while (deepest.size() < 255) deepest += "/z";
  const std::string child = push_image(deepest, "v1", "deep");
  ASSERT_FALSE(child.empty());
  const std::string index = index_json({child});
  std::vector<std::string> failures;
  run_on_small_stack(256 * 1024, [&] {
    auto expect = [&](bool ok, const char* what) {
      if (!ok) failures.push_back(std::string(what) + ": " + reg_storage_last_error());
    };
    const char* catalog = reg_catalog_json(0, nullptr);
    expect(catalog != nullptr && std::string(catalog).find(deepest) != std::string::npos,
           "catalog");
    expect(reg_storage_get_stats_json() != nullptr, "stats");
    expect(reg_referrers_json(child.c_str()) != nullptr, "referrers");
    expect(reg_gc_json(1) != nullptr, "gc dry run");
    expect(reg_retention_json(1, 0, 0, 1, nullptr) != nullptr, "retention dry run");
    char digest[72];
    expect(reg_manifest_put("index", "i1", index.data(), index.size(), nullptr, digest) == 0,
           "index push");
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
