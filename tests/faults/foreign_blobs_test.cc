// Blobs that belong to another user than the one who pushes: imported as
// root, say, and named by pushes through a server that runs as a service
// user, which cannot change the blob files. A push during a collection
// still keeps the blobs it names, though the collection's mark has already
// passed (here: began before the repository existed), and the claims it
// recorded for them are gone once they are too old to spare anything.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <quendral/reg_storage.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/context.h"
#include "core/repo_lock.h"
#include "faults/probe_runner.h"
#include "stress/support/child.h"
#include "stress/support/images.h"
#include "support/json_doc.h"
#include "stress/support/lock_waits.h"
#include "support/temp_store.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using namespace quendral_fault;
using namespace quendral_stress;
using namespace std::chrono_literals;
using quendral_test::json_doc;
using quendral_test::hand_to_nobody;
using quendral_test::read_text;
using quendral_test::set_age;

class ForeignBlobs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!as_root()) GTEST_SKIP() << "needs root, to own the blobs and push as nobody";
    if (!setpriv_found()) GTEST_SKIP() << "setpriv is needed to drop root";
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    ASSERT_EQ(reg_storage_init(root_.c_str()), 0);
    // A repository that the mark reads after the push, holding its own blob.
    ASSERT_TRUE(put_manifest(kHeld, "v1", image_manifest(tree_.blob("held", 1h), {})).ok());
    ASSERT_NE(reg_gc_json(0), nullptr) << reg_storage_last_error();  // makes the state directory
    config_ = tree_.blob("config", 1h);
    layer_ = tree_.blob("layer", 1h);
    quendral_test::write_text(dir_ / "image.json", image_manifest(config_, {layer_}));
    hand_to_nobody(root_);
    for (const std::string& digest : {config_, layer_}) {
      const std::string path = tree_.blob_path(digest);
      ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
      set_age(path, 1h);
    }
  }
  void TearDown() override { reg_storage_cleanup(); }

  static constexpr const char* kHeld = "held";
  quendral_test::temp_dir dir_;
  const std::string root_ = dir_ / "store";
  const quendral_test::store_builder tree_{root_};
  std::string config_, layer_;
};

TEST_F(ForeignBlobs, APushDuringACollectionKeepsBlobsItCannotTouch) {
  char held_lock_file[quendral::kPathCapacity], app_lock_file[quendral::kPathCapacity];
  quendral::repo_lock_file(kHeld, held_lock_file);
  quendral::repo_lock_file("app", app_lock_file);
  ASSERT_STRNE(held_lock_file, app_lock_file) << "the push would wait for the held lock";
  held_lock held([](const std::function<void()>& wait) {
    quendral::repo_lock lock(kHeld, quendral::repo_lock::mode::exclusive);
    wait();
  });
  ASSERT_TRUE(held.held());
  const std::string result_path = dir_ / "result";
  child collection = child::spawn([&] {
    if (reg_storage_init(root_.c_str()) != 0) return 2;
    const char* result = reg_gc_json(0);
    std::ofstream(result_path) << (result != nullptr ? result : reg_storage_last_error());
    return result != nullptr ? 0 : 1;
  });
  // The collection has found its repositories and waits to read the held one.
  ASSERT_TRUE(wait_for_lock_waiter(held_lock_file));
  probe_result push = run_probe(root_, {"put", "app", "v1", dir_ / "image.json"});
  EXPECT_EQ(push.rc, 0) << push.message;
  held.release();
  ASSERT_EQ(collection.wait_for(30s), 0) << read_text(result_path);
  EXPECT_EQ(json_doc(read_text(result_path)).num("blobs_deleted"), 0) << read_text(result_path);
  for (const std::string& digest : {config_, layer_})
    EXPECT_EQ(reg_blob_exists(digest.c_str()), 1) << digest;

  // Claims older than any collection can use are removed by the next one.
  const std::string claims = root_ + "/_gc/claims";
  ASSERT_TRUE(fs::is_directory(claims));
  for (const auto& claim : fs::directory_iterator(claims)) set_age(claim.path().string(), 1h);
  ASSERT_NE(reg_gc_json(0), nullptr) << reg_storage_last_error();
  EXPECT_TRUE(fs::is_empty(claims));
  for (const std::string& digest : {config_, layer_})
    EXPECT_EQ(reg_blob_exists(digest.c_str()), 1) << "still named by app:v1";
}

}  // namespace
