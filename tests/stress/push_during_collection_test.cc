// Pushes while a collection runs in another process, over blobs that are
// stored but named by no manifest, so that the collection would remove them
// had the push not come. A push either succeeds and every blob it names
// survives, or it fails with "BLOB_UNKNOWN" and the client pushes the blob
// and the manifest again. A blob upload finished during the collection and
// named by a manifest right after is never lost either.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <quendral/reg_storage.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "core/unique_fd.h"
#include "stress/support/budget.h"
#include "stress/support/child.h"
#include "stress/support/images.h"
#include "stress/support/verify.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using namespace std::chrono_literals;
using quendral_test::digest_of;

constexpr int kPushers = 2;

struct tally {
  long long pushes = 0;
  long long repushes = 0;
  long long collections = 0;
};

class PushesDuringCollection : public ::testing::Test {
 protected:
  // Appends a line to the log that the test reads after the round.
  static void note(int fd, const std::string& line) {
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) return;
  }

  // Collects until one run has completed; "uploads in progress" only means
  // a pusher is between the start and the finish of an upload.
  int collector(const std::string& log) {
    quendral::unique_fd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
    if (reg_storage_init(root_.c_str()) != 0) return 2;
    for (deadline limit(30s); !limit.expired();) {
      if (reg_gc_json(0) != nullptr) {
        note(fd.get(), "collection");
        return 0;
      }
      if (std::string(reg_storage_last_error()) != "uploads in progress") {
        note(fd.get(), std::string("collection failed: ") + reg_storage_last_error());
        return 1;
      }
    }
    return 1;
  }

  // Pushes manifests over the pool until the stop file appears.
  int pusher(int id, const std::vector<std::string>& pool, const std::string& log,
             std::uint64_t seed) {
    quendral::unique_fd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
    if (reg_storage_init(root_.c_str()) != 0) return 2;
    std::mt19937_64 rng(seed);
    const std::string repo = "pushers/p" + std::to_string(id);
    for (int n = 0; n < 5000 && !quendral_test::exists(stop_path_); ++n) {
      std::vector<std::string> contents;
      for (int i = 0; i < 3; ++i) contents.push_back(pool[rng() % pool.size()]);
      // Now and then the client uploads a blob (perhaps one that is stored
      // already) and names it in the manifest right after.
      bool uploaded = rng() % 4 == 0;
      if (uploaded && !upload_blob(contents[0]).ok()) {
        note(fd.get(), std::string("upload failed: ") + reg_storage_last_error());
        return 1;
      }
      std::vector<std::string> digests;
      for (const std::string& content : contents) digests.push_back(digest_of(content));
      std::string body =
          image_manifest(digests[0], {digests[1], digests[2]}, repo + "-" + std::to_string(n));
      std::string tag = "t" + std::to_string(n % 3);
      outcome put = put_manifest(repo, tag, body);
      // The collection took a pool blob before the push could claim it: the
      // client pushes what is missing and the manifest again. A blob it has
      // just uploaded itself must never be missing.
      for (int again = 0; again < 5 && !put.ok() && put.message.starts_with("BLOB_UNKNOWN: ") &&
                          !(uploaded && put.message.ends_with(digests[0]));
           ++again) {
        for (const std::string& content : contents)
          if (reg_blob_exists(digest_of(content).c_str()) != 1) upload_blob(content);
        put = put_manifest(repo, tag, body);
        note(fd.get(), "repush");
      }
      if (!put.ok()) {
        note(fd.get(), "push " + repo + ":" + tag + " failed: " + put.message);
        return 1;
      }
      note(fd.get(), "push");
    }
    return 0;
  }

  // One round: a fresh pool of old unreferenced blobs, a collection, and
  // the pushers over the pool while it runs.
  std::vector<std::string> round(int r, std::uint64_t seed, tally& counts) {
    std::vector<std::string> pool = blob_contents("pool-" + std::to_string(r), 1500);
    for (const std::string& content : pool) tree_.blob(content, 1h);
    std::remove(stop_path_.c_str());
    const std::string log = dir_ / ("round" + std::to_string(r) + ".log");
    std::vector<child> pushers;
    for (int i = 0; i < kPushers; ++i)
      pushers.push_back(child::spawn([&, i] { return pusher(i, pool, log, seed + i); }));
    child gc = child::spawn([&] { return collector(log); });
    std::vector<std::string> problems;
    if (gc.wait_for(60s) != 0) problems.push_back("the collector did not complete a run");
    quendral_test::write_text(stop_path_, "");
    for (child& p : pushers)
      if (p.wait_for(60s) != 0) problems.push_back("a pusher failed");
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line == "push") {
        ++counts.pushes;
      } else if (line == "repush") {
        ++counts.repushes;
      } else if (line == "collection") {
        ++counts.collections;
      } else {
        problems.push_back(line);
      }
    }
    for (std::string& p : verify_collection(root_)) problems.push_back(std::move(p));
    return problems;
  }

  quendral_test::temp_dir dir_;
  const std::string root_ = dir_ / "store";
  const quendral_test::store_builder tree_{root_};
  const std::string stop_path_ = dir_ / "stop";
};

TEST_F(PushesDuringCollection, NoPushedManifestLosesABlob) {
  ASSERT_EQ(reg_storage_init(root_.c_str()), 0);
  const std::uint64_t seed = stress_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  tally counts;
  deadline limit(kSanitized ? 120s : 60s);
  const int rounds = scaled(8, 2);
  for (int r = 0; r < rounds && !limit.expired(); ++r) {
    std::vector<std::string> problems = round(r, seed + 7919 * r, counts);
    ASSERT_TRUE(problems.empty()) << "round " << r << ":\n" << lines(problems);
  }
  EXPECT_GT(counts.pushes, 0);
  std::cout << "[ figures  ] pushes during collections: " << counts.pushes
            << ", pushed again after BLOB_UNKNOWN: " << counts.repushes
            << ", collections: " << counts.collections << " (seed " << seed << ")\n";
}

}  // namespace
