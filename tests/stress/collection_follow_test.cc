// A collection runs in one process while another follows its progress and
// cancels it: the follower only ever meets whole snapshots in the order
// walking, deleting, done, and the cancelled run stops where it says.
#include <gtest/gtest.h>

#include <quendral/reg_storage.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "stress/support/budget.h"
#include "stress/support/child.h"
#include "stress/support/images.h"
#include "support/json_doc.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using namespace std::chrono_literals;
using quendral_test::json_doc;
using quendral_test::read_text;

// Enough unreferenced blobs that the sweep outlasts the pacing of its
// snapshots, so that the follower sees it at work.
constexpr int kBlobs = 20000;

class FollowedCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kBlobs; ++i) tree_.blob("unreferenced " + std::to_string(i), 1h);
    ASSERT_EQ(reg_storage_init(root_.c_str()), 0);
  }
  void TearDown() override { reg_storage_cleanup(); }

  // Runs a real collection in a child, which leaves its result in a file.
  child start_collection() {
    return child::spawn([this] {
      if (reg_storage_init(root_.c_str()) != 0) return 2;
      const char* result = reg_gc_json(0);
      if (result == nullptr) return 3;
      std::ofstream(result_path_) << result;
      return 0;
    });
  }

  // Follows the progress until the run is over, cancelling it once the
  // given phase shows. Returns the phases seen, each run of one phase as one
  // entry.
  std::vector<std::string> follow(const std::string& cancel_in) {
    std::vector<std::string> phases;
    bool cancelled = false;
    long long last_deleted = 0;
    for (deadline limit(60s); !limit.expired();) {
      json_doc progress(reg_gc_progress_json());
      std::string phase = progress.str("phase");
      if (phase == "idle" && phases.empty()) continue;  // not started yet
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
      EXPECT_GE(progress.num("blobs_deleted"), last_deleted) << "counts went back";
      last_deleted = progress.num("blobs_deleted");
      if (phase == cancel_in && !cancelled) {
        EXPECT_EQ(reg_gc_cancel(), 0) << reg_storage_last_error();
        cancelled = true;
      }
      if (phase == "done" && !progress.flag("running")) break;
    }
    return phases;
  }

  int blob_files() const {
    int n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/blobs"))
      n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  quendral_test::temp_dir dir_;
  const std::string root_ = dir_ / "store";
  const quendral_test::store_builder tree_{root_};
  const std::string result_path_ = dir_ / "result.json";
};

TEST_F(FollowedCollection, CancelledInTheSweepStopsThereAndSaysSo) {
  child collector = start_collection();
  std::vector<std::string> phases = follow("deleting");
  ASSERT_EQ(collector.wait_for(60s), 0);
  EXPECT_EQ(phases, (std::vector<std::string>{"walking", "deleting", "done"}));

  json_doc result(read_text(result_path_));
  EXPECT_TRUE(result.flag("cancelled"));
  EXPECT_EQ(result.num("blobs_total"), kBlobs);
  EXPECT_GT(result.num("blobs_deleted"), 0);
  EXPECT_LT(result.num("blobs_deleted"), kBlobs);
  EXPECT_EQ(result.num("blobs_kept"), kBlobs - result.num("blobs_deleted"));
  EXPECT_EQ(blob_files(), result.num("blobs_kept"));

  json_doc last(reg_gc_progress_json());
  EXPECT_EQ(last.str("phase"), "done");
  EXPECT_FALSE(last.flag("running"));
  EXPECT_TRUE(last.flag("cancelled"));
  EXPECT_EQ(last.num("blobs_deleted"), result.num("blobs_deleted"));
  EXPECT_FALSE(quendral_test::exists(root_ + "/_gc/cancel"));
}

TEST_F(FollowedCollection, CancelledWhileWalkingRemovesNothing) {
  child collector = start_collection();
  std::vector<std::string> phases = follow("walking");
  ASSERT_EQ(collector.wait_for(60s), 0);
  EXPECT_EQ(phases, (std::vector<std::string>{"walking", "done"}));

  json_doc result(read_text(result_path_));
  EXPECT_TRUE(result.flag("cancelled"));
  EXPECT_EQ(result.num("blobs_deleted"), 0);
  EXPECT_EQ(result.num("blobs_kept"), kBlobs);
  EXPECT_EQ(blob_files(), kBlobs);
}

}  // namespace
