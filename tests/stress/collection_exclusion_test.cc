// One collection at a time on a storage root: while one runs (held in its
// mark by a repository lock that the test keeps), another fails at once
// with its message and changes nothing, the progress of the running one can
// still be followed and cancelled, and a collection that was killed does
// not hold back the next one.
#include <gtest/gtest.h>

#include <quendral/reg_storage.h>

#include <chrono>
#include <fstream>

#include "core/context.h"
#include "core/repo_lock.h"
#include "stress/support/child.h"
#include "stress/support/images.h"
#include "support/json_doc.h"
#include "stress/support/lock_waits.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using namespace std::chrono_literals;
using quendral_test::json_doc;
using quendral_test::read_text;

class CollectionExclusion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(reg_storage_init(root_.c_str()), 0);
    orphan_ = tree_.blob("orphan", 1h);
    const std::string config = tree_.blob("config", 1h);
    ASSERT_TRUE(put_manifest("app", "v1", image_manifest(config, {})).ok());
  }
  void TearDown() override { reg_storage_cleanup(); }

  // A collection in a child process that writes its result, or its
  // message, to path.
  child collection(const std::string& path, int dry_run = 0) {
    return child::spawn([this, path, dry_run] {
      if (reg_storage_init(root_.c_str()) != 0) return 2;
      const char* result = reg_gc_json(dry_run);
      std::ofstream(path) << (result != nullptr ? result : reg_storage_last_error());
      return result != nullptr ? 0 : 1;
    });
  }

  // A lock on app that holds the mark of a collection before it reads app.
  held_lock hold_app() {
    return held_lock([](const std::function<void()>& wait) {
      quendral::repo_lock lock("app", quendral::repo_lock::mode::exclusive);
      wait();
    });
  }

  // The mark waits here, with the collection's last snapshot before it
  // written.
  static std::string app_lock_file() {
    char path[quendral::kPathCapacity];
    quendral::repo_lock_file("app", path);
    return path;
  }

  quendral_test::temp_dir dir_;
  const std::string root_ = dir_ / "store";
  const quendral_test::store_builder tree_{root_};
  std::string orphan_;
};

TEST_F(CollectionExclusion, ASecondCollectionFailsAtOnceWhileTheFirstCanBeFollowedAndCancelled) {
  held_lock app = hold_app();
  ASSERT_TRUE(app.held());
  child first = collection(dir_ / "first");
  ASSERT_TRUE(wait_for_lock_waiter(app_lock_file()));
  const std::string before = read_text(root_ + "/_gc/progress.json");
  for (int dry_run : {0, 1}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    child second = collection(dir_ / "second", dry_run);
    EXPECT_EQ(second.wait_for(30s), 1);
    EXPECT_EQ(read_text(dir_ / "second"), "garbage collection already running");
  }
  EXPECT_EQ(read_text(root_ + "/_gc/progress.json"), before);
  json_doc progress(reg_gc_progress_json());
  EXPECT_EQ(progress.str("phase"), "walking");
  EXPECT_EQ(reg_gc_cancel(), 0) << reg_storage_last_error();
  app.release();
  ASSERT_EQ(first.wait_for(30s), 0) << read_text(dir_ / "first");
  json_doc result(read_text(dir_ / "first"));
  EXPECT_TRUE(result.flag("cancelled"));
  EXPECT_EQ(reg_blob_exists(orphan_.c_str()), 1);

  json_doc next(reg_gc_json(0));
  EXPECT_FALSE(next.flag("cancelled"));
  EXPECT_EQ(next.num("blobs_deleted"), 1);
}

TEST_F(CollectionExclusion, AKilledCollectionDoesNotHoldBackTheNext) {
  held_lock app = hold_app();
  ASSERT_TRUE(app.held());
  child killed = collection(dir_ / "killed");
  ASSERT_TRUE(wait_for_lock_waiter(app_lock_file()));
  killed.kill_now();
  app.release();
  json_doc result(reg_gc_json(0));
  EXPECT_EQ(result.num("blobs_deleted"), 1) << reg_storage_last_error();
}

}  // namespace
