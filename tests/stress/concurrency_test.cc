// Concurrent processes on one storage root: every call succeeds or fails
// with a message it may give when others share the store, and the tree they
// leave is whole, with identical content stored once.
#include <gtest/gtest.h>

#include <quendral/reg_storage.h>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <vector>

#include "stress/support/budget.h"
#include "stress/support/child.h"
#include "stress/support/images.h"
#include "stress/support/verify.h"
#include "stress/support/workload.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using namespace std::chrono_literals;
using quendral_test::digest_of;

constexpr int kProcesses = 4;
// How long the children may take: a bound that catches a hang, not a
// measure of speed. Every push and deletion syncs what it wrote, and on a
// disk that other work keeps busy a sync can take a hundred times as long
// as on an idle one; ctest's own limit for the test is 300 s.
constexpr auto kChildrenTimeout = 240s;

// A child's way out on a failed call: the message goes to the test's error
// output, the code to its exit status.
int child_failure(int code) {
  std::string line = "child " + std::to_string(::getpid()) + ": " + reg_storage_last_error() + "\n";
  std::cerr << line << std::flush;
  return code;
}

// Runs body(i) in kProcesses children at once; returns their exit codes.
template <class Body>
std::vector<int> run_together(Body body, std::chrono::milliseconds timeout) {
  std::vector<child> children;
  for (int i = 0; i < kProcesses; ++i) children.push_back(child::spawn([&, i] { return body(i); }));
  std::vector<int> codes;
  for (child& c : children) codes.push_back(c.wait_for(timeout));
  return codes;
}

class ConcurrentProcesses : public ::testing::Test {
 protected:
  // Opens the store and pushes a config blob; returns a manifest naming it.
  std::string image_of_stored_config(const std::string& config) {
    EXPECT_EQ(reg_storage_init(root_.c_str()), 0);
    EXPECT_TRUE(upload_blob(config).ok());
    return image_manifest(digest_of(config), {});
  }

  quendral_test::temp_dir dir_;
  const std::string root_ = dir_ / "store";
};

TEST_F(ConcurrentProcesses, MixedWorkloadLeavesAConsistentStore) {
  const universe names = universe::standard();
  const std::uint64_t seed = stress_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int steps = scaled(600, 3);
  std::vector<int> codes = run_together(
      [&](int i) {
        return run_workload(root_, names, seed + static_cast<std::uint64_t>(i),
                            dir_ / ("child" + std::to_string(i) + ".log"), steps);
      },
      kChildrenTimeout);
  long long total = 0;
  for (int i = 0; i < kProcesses; ++i) {
    workload_log log = read_workload_log(dir_ / ("child" + std::to_string(i) + ".log"));
    EXPECT_TRUE(log.problems.empty()) << "process " << i << ":\n" << lines(log.problems);
    EXPECT_EQ(log.steps, steps) << "process " << i << " exited with " << codes[i];
    total += log.steps;
  }
  std::vector<std::string> problems = verify_collection(root_);
  EXPECT_TRUE(problems.empty()) << lines(problems);
  EXPECT_EQ(quendral_stress::audit_store(root_).uploads, 0);
  std::cout << "[ figures  ] concurrent operations: " << total << " in " << kProcesses
            << " processes (seed " << seed << ")\n";
}

// The same blob and the same manifest pushed by every process at once, over
// and over: every push succeeds, and one blob file and one manifest remain.
TEST_F(ConcurrentProcesses, IdenticalPushesAreStoredOnce) {
  const std::string layer = "the same layer for everyone";
  const std::string config = "the same config for everyone";
  const std::string body = image_manifest(digest_of(config), {digest_of(layer)});
  const int rounds = scaled(150);
  std::vector<int> codes = run_together(
      [&](int) {
        if (reg_storage_init(root_.c_str()) != 0) return 2;
        for (int r = 0; r < rounds; ++r) {
          if (!upload_blob(layer, 2).ok() || !upload_blob(config).ok()) return child_failure(3);
          if (!put_manifest("shared/app", "latest", body).ok()) return child_failure(4);
        }
        return 0;
      },
      kChildrenTimeout);
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0));
  store_audit audit = verify_store(root_);
  EXPECT_TRUE(audit.problems.empty()) << lines(audit.problems);
  EXPECT_EQ(audit.blobs.size(), 2u);
  EXPECT_EQ(audit.manifests, 1);
  EXPECT_EQ(audit.uploads, 0);
  EXPECT_EQ(audit.tags["shared/app"], std::set<std::string>{"latest"});
}

// Blobs that share one prefix directory, each pushed and deleted over and
// over by its own process: the directory keeps vanishing with its last blob
// and coming back with the next, and no push or deletion may fail for it.
TEST_F(ConcurrentProcesses, BlobsComeAndGoInOnePrefixDirectory) {
  const std::vector<std::string> contents = blob_contents("neighbour", kProcesses, "0b");
  const int rounds = scaled(1500);
  std::vector<int> codes = run_together(
      [&](int i) {
        if (reg_storage_init(root_.c_str()) != 0) return 2;
        const std::string digest = digest_of(contents[i]);
        for (int r = 0; r < rounds; ++r) {
          if (!upload_blob(contents[i]).ok()) return child_failure(3);
          if (reg_blob_delete(digest.c_str()) != 0) return child_failure(4);
        }
        return 0;
      },
      kChildrenTimeout);
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0)) << "3: push failed, 4: deletion failed";
  store_audit audit = verify_store(root_);
  EXPECT_TRUE(audit.problems.empty()) << lines(audit.problems);
  EXPECT_EQ(audit.uploads, 0);
}

// One process tags a manifest and deletes that tag again while another tags
// the same manifest under a second tag and pulls it: the deletion must
// never take the manifest from under the second tag.
TEST_F(ConcurrentProcesses, TagDeletionNeverRemovesAManifestTaggedMeanwhile) {
  const std::string body = image_of_stored_config("config of the contested image");
  const int rounds = scaled(500);
  std::vector<int> codes = run_together(
      [&](int i) {
        if (reg_storage_init(root_.c_str()) != 0) return 2;
        std::string tag = "t" + std::to_string(i);
        for (int r = 0; r < rounds; ++r) {
          if (!put_manifest("contested", tag, body).ok()) return child_failure(3);
          char media_type[128];
          char digest[72];
          if (reg_manifest_get("contested", tag.c_str(), media_type, digest) == nullptr)
            return child_failure(4);
          if (reg_manifest_delete("contested", tag.c_str()) != 0) return child_failure(5);
        }
        return 0;
      },
      kChildrenTimeout);
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0))
      << "3: push failed, 4: pull after the push failed, 5: tag deletion failed";
  store_audit audit = verify_store(root_);
  EXPECT_TRUE(audit.problems.empty()) << lines(audit.problems);
}

// A repository deleted over and over while others come and go inside its
// directory: neither disturbs the other.
TEST_F(ConcurrentProcesses, NestedRepositoriesComeAndGoApart) {
  const std::string body = image_of_stored_config("config of both images");
  const int rounds = scaled(500);
  std::vector<int> codes = run_together(
      [&](int i) {
        if (reg_storage_init(root_.c_str()) != 0) return 2;
        for (int r = 0; r < rounds; ++r) {
          if (i % 2 == 0) {
            if (!put_manifest("team", "v1", body).ok()) return child_failure(3);
            if (reg_repo_delete("team") != 0 &&
                std::string(reg_storage_last_error()) != "repository not found: team")
              return child_failure(4);
            continue;
          }
          const std::string repo = "team/app" + std::to_string(i);
          if (!put_manifest(repo, "v1", body).ok()) return child_failure(5);
          char media_type[128];
          char digest[72];
          if (reg_manifest_get(repo.c_str(), "v1", media_type, digest) == nullptr)
            return child_failure(6);
          if (reg_repo_delete(repo.c_str()) != 0) return child_failure(7);
        }
        return 0;
      },
      kChildrenTimeout);
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0))
      << "3, 5: push failed, 4, 7: repository deletion failed, 6: pull after the push failed";
  store_audit audit = verify_store(root_);
  EXPECT_TRUE(audit.problems.empty()) << lines(audit.problems);
}

}  // namespace
