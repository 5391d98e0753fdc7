// Repository locks as the writers see them: a push that fails its checks
// takes no lock and makes no lock file, the lock files are one fixed set
// however many names are pushed or deleted, a change to the deepest name
// holds few descriptors, and a change whose lock cannot be had fails with
// its message and changes nothing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <quendral/reg_storage.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/repo_lock.h"
#include "manifest/manifest_fixture.h"
#include "support/temp_store.h"

namespace {

namespace fs = std::filesystem;
using quendral_test::digest_of;
using quendral_test::image_json;

class RepoLocks : public quendral_test::store_test {
 protected:
  int put(const std::string& repo, const std::string& body) {
    char digest[72];
    return reg_manifest_put(repo.c_str(), "v1", body.data(), body.size(), nullptr, digest);
  }
  std::size_t lock_files() const {
    if (!fs::exists(at("_locks"))) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(at("_locks")), {}));
  }
  // The deepest valid name: 128 one-letter components, 255 bytes.
  static std::string deepest_name() {
    std::string name = "a";
    for (int i = 1; i < 128; ++i) name += "/a";
    return name;
  }
};

constexpr std::size_t kLockFiles = quendral::kRepoLockFiles + quendral::kTreeLockFiles + 1;

TEST_F(RepoLocks, RefusedPushesMakeNoLockFileAndTheSetStaysFixed) {
  // Written straight into the store: an upload would take the claim lock.
  const std::string config = digest_of("config");
  quendral_test::write_text(at("blobs/sha256/" + config.substr(7, 2) + "/" + config.substr(7)),
                            "config");
  const std::string unknown = digest_of("never uploaded");
  for (int i = 0; i < 50; ++i) {
    const std::string repo = "refused/r" + std::to_string(i);
    EXPECT_EQ(put(repo, image_json(config, {unknown})), -1);
    EXPECT_EQ(put(repo + "/deeper", "{\"config\":{}}"), -1);
  }
  EXPECT_EQ(put(deepest_name(), image_json(unknown, {})), -1);
  EXPECT_EQ(lock_files(), 0u);

  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(put("pushed/r" + std::to_string(i), image_json(config, {})), 0)
        << reg_storage_last_error();
  ASSERT_EQ(put(deepest_name(), image_json(config, {})), 0) << reg_storage_last_error();
  EXPECT_EQ(lock_files(), kLockFiles);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(reg_repo_delete(("pushed/r" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(lock_files(), kLockFiles);

  // Lock files of the former layout, one per name, go with a collection.
  quendral_test::write_text(at("_locks/" + quendral_test::hex_of("pushed/r0")), "");
  quendral_test::write_text(at("_locks/" + quendral_test::hex_of("pushed/")), "");
  ASSERT_NE(reg_gc_json(0), nullptr) << reg_storage_last_error();
  EXPECT_EQ(lock_files(), kLockFiles);
}

// Every descriptor number below the limit but a few is taken.
class descriptor_limit {
 public:
  explicit descriptor_limit(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  descriptor_limit(const descriptor_limit&) = delete;
  descriptor_limit& operator=(const descriptor_limit&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(RepoLocks, ChangesToTheDeepestNameHoldFewDescriptors) {
  const std::string config = push_blob("config");
  const std::string repo = deepest_name();
  ASSERT_EQ(put(repo, image_json(config, {})), 0) << reg_storage_last_error();
  int pushed = 0, deleted = 0, removed = 0;
  {
    descriptor_limit limit(24);
    pushed = put(repo, image_json(config, {config}));
    deleted = reg_manifest_delete(repo.c_str(), "v1");
    removed = reg_repo_delete(repo.c_str());
  }
  EXPECT_EQ(pushed, 0) << reg_storage_last_error();
  EXPECT_EQ(deleted, 0) << reg_storage_last_error();
  EXPECT_EQ(removed, 0) << reg_storage_last_error();
}

TEST_F(RepoLocks, AChangeWhoseLockCannotBeHadFailsAndChangesNothing) {
  const std::string config = push_blob("config");
  ASSERT_EQ(put("app", image_json(config, {})), 0);
  const std::string moved = image_json(config, {config});
  std::vector<std::string> messages;
  {
    quendral_test::fd_exhaustion no_fds;
    char digest[72];
    if (reg_manifest_put("app", "v1", moved.data(), moved.size(), nullptr, digest) != 0)
      messages.push_back(reg_storage_last_error());
    // By digest: a tag would be read before the lock, and could not be.
    if (reg_manifest_delete("app", digest_of(image_json(config, {})).c_str()) != 0)
      messages.push_back(reg_storage_last_error());
    if (reg_repo_delete("app") != 0) messages.push_back(reg_storage_last_error());
  }
  EXPECT_EQ(messages, std::vector<std::string>(3, "cannot lock repository app"));
  char media_type[128], digest[72];
  ASSERT_NE(reg_manifest_get("app", "v1", media_type, digest), nullptr);
  EXPECT_EQ(std::string(digest), digest_of(image_json(config, {})));
}

}  // namespace
