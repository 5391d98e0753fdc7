// The ages a collection is given: the upload age that makes an upload
// abandoned, the spare window of the sweep, and the floors below which
// neither may go.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include <quendral/reg_storage.h>

#include "maintenance/maintenance_store.h"

namespace {

using namespace quendral_test;
using std::chrono::seconds;

class GcAges : public store_test {};

TEST_F(GcAges, TheFloorsAndTheCeilingAreRefusedBeforeTheStoreIsTouched) {
  const std::string orphan = tree.blob("orphan");
  struct refused {
    std::int64_t upload_age, spare;
    const char* message;
  } cases[] = {
      {REG_GC_UPLOAD_AGE_MIN - 1, REG_GC_SPARE_DEFAULT, "upload age must be at least 120 seconds"},
      {-1, REG_GC_SPARE_DEFAULT, "upload age must be at least 120 seconds"},
      {REG_GC_UPLOAD_AGE_DEFAULT, REG_GC_SPARE_MIN - 1, "spare window must be at least 120 seconds"},
      {REG_GC_AGE_MAX + 1LL, REG_GC_SPARE_DEFAULT, "upload age must be at most 1000000000 seconds"},
      {REG_GC_UPLOAD_AGE_DEFAULT, INT64_MAX, "spare window must be at most 1000000000 seconds"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(reg_gc_with_ages_json(0, 0, c.upload_age, c.spare), nullptr);
    EXPECT_STREQ(reg_storage_last_error(), c.message);
    EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_INVALID);
  }
  // Beside open uploads, only the default window spares a push half done.
  EXPECT_EQ(reg_gc_with_ages_json(0, REG_GC_DURING_UPLOADS, REG_GC_UPLOAD_AGE_DEFAULT,
                                  REG_GC_SPARE_DEFAULT - 1),
            nullptr);
  EXPECT_STREQ(reg_storage_last_error(),
               "a spare window below 900 seconds needs a collection that stops at uploads in "
               "progress");
  EXPECT_TRUE(exists(tree.blob_path(orphan)));
  EXPECT_FALSE(exists(at("_gc")));
  // The floors themselves are allowed.
  EXPECT_NE(reg_gc_with_ages_json(1, 0, REG_GC_UPLOAD_AGE_MIN, REG_GC_SPARE_MIN), nullptr);
}

TEST_F(GcAges, TheUploadAgeDecidesWhatIsAbandonedAndWhatIsInProgress) {
  const std::time_t now = std::time(nullptr);
  write_text(at("uploads/ten-minutes.part"), "12345");
  set_mtime(at("uploads/ten-minutes.part"), now - 600);
  // The default age sees an upload in progress.
  EXPECT_EQ(reg_gc_json(0), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "uploads in progress");
  // Five minutes makes it abandoned: counted, and removed by a real run.
  EXPECT_EQ(masked(reg_gc_with_ages_json(1, 0, 300, REG_GC_SPARE_DEFAULT)),
            "{\"dry_run\":true,\"blobs_total\":0,\"blobs_reachable\":0,\"blobs_deleted\":0,"
            "\"bytes_freed\":0,\"blobs_kept\":0,\"stale_uploads\":1,\"stale_upload_bytes\":5,"
            "\"cancelled\":false,\"elapsed_ms\":_}");
  EXPECT_TRUE(exists(at("uploads/ten-minutes.part")));
  ASSERT_NE(reg_gc_with_ages_json(0, 0, 300, REG_GC_SPARE_DEFAULT), nullptr);
  EXPECT_FALSE(exists(at("uploads/ten-minutes.part")));
  // Beside open uploads, one younger than the upload age is left alone.
  write_text(at("uploads/young.part"), "x");
  set_mtime(at("uploads/young.part"), now - 60);
  ASSERT_NE(reg_gc_with_ages_json(0, REG_GC_DURING_UPLOADS, 300, REG_GC_SPARE_DEFAULT), nullptr);
  EXPECT_TRUE(exists(at("uploads/young.part")));
  // The floor still holds a young upload as in progress.
  write_text(at("uploads/young.part"), "x");
  set_mtime(at("uploads/young.part"), now - 60);
  EXPECT_EQ(reg_gc_with_ages_json(0, 0, REG_GC_UPLOAD_AGE_MIN, REG_GC_SPARE_MIN), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "uploads in progress");
}

TEST_F(GcAges, TheSpareWindowDecidesWhichUnnamedBlobsTheSweepKeeps) {
  const std::string ten_minutes = tree.blob("ten minutes old", seconds(600));
  const std::string one_minute = tree.blob("one minute old", seconds(60));
  // The default window spares both; five minutes spares only the younger.
  EXPECT_NE(reg_gc_json(0), nullptr);
  EXPECT_TRUE(exists(tree.blob_path(ten_minutes)));
  ASSERT_NE(reg_gc_with_ages_json(0, 0, REG_GC_UPLOAD_AGE_DEFAULT, 300), nullptr);
  EXPECT_FALSE(exists(tree.blob_path(ten_minutes)));
  EXPECT_TRUE(exists(tree.blob_path(one_minute)));
  // The floor is two minutes: a blob written a minute ago is never taken.
  ASSERT_NE(reg_gc_with_ages_json(0, 0, REG_GC_UPLOAD_AGE_MIN, REG_GC_SPARE_MIN), nullptr);
  EXPECT_TRUE(exists(tree.blob_path(one_minute)));
}

TEST(GcAgesUninitialised, TheReadyCheckComesFirst) {
  reg_storage_cleanup();
  EXPECT_EQ(reg_gc_with_ages_json(0, 0, 1, 1), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "not initialized - call reg_storage_init first");
}

}  // namespace
