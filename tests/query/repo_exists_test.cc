// Whether a repository is stored, from its own directory alone.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <quendral/reg_storage.h>

#include "support/temp_store.h"
#include "support/unprivileged.h"

namespace {

using namespace quendral_test;

using RepoExists = store_test;

TEST_F(RepoExists, ARepositoryIsItsManifestsDirectory) {
  tree.repo("empty");  // no manifests, no tags: still a repository
  tree.repo("a/b/c");
  make_dirs(at("repositories/level/only"));
  write_text(at("repositories/fake/_manifests"), "a file, not a directory");
  write_text(at("repositories/file"), "");
  for (const char* stored : {"empty", "a/b/c"}) EXPECT_EQ(reg_repo_exists(stored), 1) << stored;
  for (const char* absent : {"a", "a/b", "level", "level/only", "fake", "file/below", "none"})
    EXPECT_EQ(reg_repo_exists(absent), 0) << absent;
  std::filesystem::remove_all(at("repositories"));
  EXPECT_EQ(reg_repo_exists("empty"), 0);
}

TEST_F(RepoExists, RefusedArgumentsAndFailures) {
  EXPECT_EQ(reg_repo_exists(nullptr), -1);
  EXPECT_STREQ(reg_storage_last_error(), "repo_name is NULL");
  for (const char* bad : {"", "a..b", "a b", "x:y"}) {
    EXPECT_EQ(reg_repo_exists(bad), -1) << bad;
    EXPECT_STREQ(reg_storage_last_error(), "invalid repository name");
    EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_INVALID);
  }
  // A directory that may not be searched hides whether the repository is
  // there: that is a failure, not an absence.
  tree.repo("team/app");
  const std::string seen = run_as_unprivileged_owner(root(), [&] {
    chmod(at("repositories/team").c_str(), 0);
    const int rc = reg_repo_exists("team/app");
    const bool storage = reg_storage_last_error_code() == REG_ERROR_STORAGE;
    chmod(at("repositories/team").c_str(), 0755);
    return std::to_string(rc) + (storage ? " storage: " : " other: ") + reg_storage_last_error();
  });
  EXPECT_EQ(seen, "-1 storage: cannot examine repository team/app");
  reg_storage_cleanup();
  EXPECT_EQ(reg_repo_exists("team/app"), -1);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
}

}  // namespace
