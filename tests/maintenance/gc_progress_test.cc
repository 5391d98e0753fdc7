/*
 * Checks how the state of a blob collection is reported and how a collection is asked to stop.
 * Most tests lay a progress file down by hand, or through the library's own snapshot writer, and
 * compare the JSON that the reader makes of it with exact text, so member order and spelling count
 * too. Age comes from the file's modification time, which the helper sets after writing. The
 * cancel tests follow the marker file from request to removal and through two failures. The last
 * test drives the pacing of snapshots with made-up times.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "maintenance/gc_progress.h"
#include "maintenance/gc_run.h"
#include "maintenance/maintenance_store.h"

namespace {

using namespace quendral_test;

// This is also the record of defaults: a file whose members are all of the wrong type yields the
// same text as a missing, malformed or outdated one.
constexpr char kIdle[] =
    "{\"running\":false,\"phase\":\"idle\",\"blobs_scanned\":0,\"blobs_total\":0,"
    "\"blobs_deleted\":0,\"bytes_freed\":0,\"dry_run\":false,\"started_unix\":0,"
    "\"elapsed_ms\":0,\"cancelled\":false}";

// A progress document with the given middle part between the phase and
// "started_unix", for the expectations below.
std::string doc(const std::string& running_phase, const std::string& counts,
                const std::string& tail) {
  return "{" + running_phase + "," + counts + "," + tail + "}";
}

class GcProgress : public store_test {
 protected:
  std::string progress() const { return at("_gc/progress.json"); }
  // The age is in seconds. The time is set after the text because writing would make the file new
  // again.
  void write_progress(const std::string& text, std::time_t age = 0) {
    write_text(progress(), text);
    set_mtime(progress(), std::time(nullptr) - age);
  }
};

TEST_F(GcProgress, WithoutAFileTheReportIsIdle) { EXPECT_STREQ(reg_gc_progress_json(), kIdle); }

TEST_F(GcProgress, WrittenSnapshotsReadBackUnchanged) {
  quendral::gc_progress record;
  record.running = 1;
  record.set_phase("deleting");
  record.blobs_scanned = 7;
  record.blobs_total = 9;
  record.blobs_deleted = 2;
  // More than 32 bits can hold, so a narrowed byte count would show up here.
  record.bytes_freed = 5000000000;
  record.dry_run = 1;
  record.started_unix = 1700000000;
  record.elapsed_ms = 42;
  record.cancelled = 1;
  quendral::gc_write_snapshot(record);
  const std::string expected =
      "{\"running\":true,\"phase\":\"deleting\",\"blobs_scanned\":7,\"blobs_total\":9,"
      "\"blobs_deleted\":2,\"bytes_freed\":5000000000,\"dry_run\":true,"
      "\"started_unix\":1700000000,\"elapsed_ms\":42,\"cancelled\":true}";
  // File and report are held to the same text: the reader must give back the form the writer
  // chose.
  EXPECT_EQ(read_text(progress()), expected);
  EXPECT_EQ(reg_gc_progress_json(), expected);
}

// What the reader makes of file contents that a collection would not write.
TEST_F(GcProgress, MembersOfOtherTypesOrFormsReadAsDefaults) {
  const std::string zeros = "\"blobs_scanned\":0,\"blobs_total\":0,\"blobs_deleted\":0,\"bytes_freed\":0";
  const std::string idle_tail = "\"dry_run\":false,\"started_unix\":0,\"elapsed_ms\":0,\"cancelled\":false";
  // A number is no boolean, and 3.0 or "true" is no integer or boolean, so those members fall
  // back. An empty phase becomes "done" unless the record is running. The 20-letter phase is cut
  // to 15 bytes, and of repeated members the first wins. 4294967297 is 2^32 + 1, which leaves 1 in
  // the low 32 bits; 18446744073709551615 has all 64 bits set and reads as -1. An array, an
  // unclosed object and an empty file give the idle report.
  struct {
    const char* file;
    std::string expected;
  } cases[] = {
      {R"({"running":1,"blobs_total":3.0,"dry_run":"true"})", kIdle},
      {R"({"running":false,"phase":""})", doc("\"running\":false,\"phase\":\"done\"", zeros, idle_tail)},
      {R"({"running":true,"phase":""})", doc("\"running\":true,\"phase\":\"\"", zeros, idle_tail)},
      {R"({"phase":7})", kIdle},
      {R"({"phase":"abcdefghijklmnopqrst"})",
       doc("\"running\":false,\"phase\":\"abcdefghijklmno\"", zeros, idle_tail)},
      {R"({"running":true,"running":false,"elapsed_ms":5,"elapsed_ms":9})",
       doc("\"running\":true,\"phase\":\"idle\"", zeros,
           "\"dry_run\":false,\"started_unix\":0,\"elapsed_ms\":5,\"cancelled\":false")},
      // Integers beyond 64 bits signed keep their bit pattern; counts keep
      // their low 32 bits.
      {R"({"blobs_total":4294967297,"bytes_freed":18446744073709551615})",
       doc("\"running\":false,\"phase\":\"idle\"",
           "\"blobs_scanned\":0,\"blobs_total\":1,\"blobs_deleted\":0,\"bytes_freed\":-1", idle_tail)},
      // A start too far off for milliseconds gives no elapsed time.
      {R"({"started_unix":9000000000000000000})",
       doc("\"running\":false,\"phase\":\"idle\"", zeros,
           "\"dry_run\":false,\"started_unix\":9000000000000000000,\"elapsed_ms\":0,\"cancelled\":false")},
      {"[1,2]", kIdle},
      {"{\"running\":true", kIdle},
      {"", kIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_progress(c.file);
    EXPECT_EQ(reg_gc_progress_json(), c.expected);
  }
}

// Whoever wrote the file, the report stays one valid JSON document.
TEST_F(GcProgress, PhaseTextIsEscapedAndNeverCutInsideACharacter) {
  // The file holds JSON escapes, which the reader decodes; the report must escape the quote,
  // backslash and newline again to come out the same.
  write_progress(R"({"phase":"a\"b\\c\n"})");
  EXPECT_NE(std::string(reg_gc_progress_json()).find(R"("phase":"a\"b\\c\n")"), std::string::npos);
  EXPECT_TRUE(json_doc(reg_gc_progress_json()).valid());
  // 14 ASCII bytes and a two-byte letter: the letter does not fit the 15.
  write_progress("{\"phase\":\"abcdefghijklmn\xc3\xa9\"}");
  EXPECT_NE(std::string(reg_gc_progress_json()).find("\"phase\":\"abcdefghijklmn\""), std::string::npos);
  EXPECT_TRUE(json_doc(reg_gc_progress_json()).valid());
}

TEST_F(GcProgress, RunningFileWithoutElapsedTimeCountsFromItsStart) {
  std::time_t before = std::time(nullptr);
  write_progress("{\"running\":true,\"started_unix\":" + std::to_string(before - 1000) + "}");
  std::string report = reg_gc_progress_json();
  std::time_t after = std::time(nullptr);
  bool found = false;
  // The clock may tick while the report is made, so any second from before to after is accepted.
  // With no tick the value is (0 + 1000) * 1000 = 1000000. The comma in the pattern stops a longer
  // number from matching.
  for (std::time_t now = before; now <= after; ++now) {
    found |= report.find("\"elapsed_ms\":" + std::to_string((now - before + 1000) * 1000) + ",") !=
             std::string::npos;
  }
  EXPECT_TRUE(found) << report;
  // A stored elapsed time wins, although the start lies 1000 seconds back.
  write_progress("{\"running\":true,\"elapsed_ms\":5,\"started_unix\":" + std::to_string(before - 1000) + "}");
  EXPECT_NE(std::string(reg_gc_progress_json()).find("\"elapsed_ms\":5,"), std::string::npos);
}

TEST_F(GcProgress, FilesOlderThanTenMinutesAreIdle) {
  // The limit itself still counts as fresh: 600 seconds shows the phase, 601 gives the idle
  // report.
  write_progress(R"({"running":true,"phase":"walking"})", 600);
  EXPECT_NE(std::string(reg_gc_progress_json()).find("\"phase\":\"walking\""), std::string::npos);
  write_progress(R"({"running":true,"phase":"walking"})", 601);
  EXPECT_STREQ(reg_gc_progress_json(), kIdle);
}

TEST_F(GcProgress, CancelCreatesTheStateDirectoryAndAnEmptyMarker) {
  // Without this the test would not show that the request itself makes the directory.
  ASSERT_FALSE(exists(at("_gc")));
  EXPECT_EQ(reg_gc_cancel(), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(at("_gc/cancel")), "");
  // Asking twice is no error; the marker already there is simply accepted.
  EXPECT_EQ(reg_gc_cancel(), 0) << reg_storage_last_error();
  EXPECT_EQ(read_text(at("_gc/cancel")), "");
  EXPECT_TRUE(quendral::gc_cancel_requested());
  quendral::gc_clear_cancel();
  EXPECT_FALSE(exists(at("_gc/cancel")));
}

TEST_F(GcProgress, CancelFailures) {
  // A directory in the marker's place makes the write fail although the state directory exists.
  make_dirs(at("_gc/cancel"));
  EXPECT_EQ(reg_gc_cancel(), -1);
  EXPECT_STREQ(reg_storage_last_error(), "cannot write gc cancel marker");
  // A directory named cancel is no marker, and is left alone.
  EXPECT_FALSE(quendral::gc_cancel_requested());
  quendral::gc_clear_cancel();
  EXPECT_TRUE(exists(at("_gc/cancel")));

  // The second failure needs the whole state directory gone, so that a plain file can take its
  // name and block its creation.
  std::filesystem::remove_all(at("_gc"));
  write_text(at("_gc"), "not a directory");
  EXPECT_EQ(reg_gc_cancel(), -1);
  EXPECT_STREQ(reg_storage_last_error(), "cannot create gc state directory");
}

TEST(GcProgressClosed, CancelNeedsAnOpenStoreButTheReportDoesNot) {
  reg_storage_cleanup();
  EXPECT_EQ(reg_gc_cancel(), -1);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
  // The report neither needs a store nor touches the last error, so the text set here must survive
  // the call.
  quendral::set_error(REG_ERROR_NONE, "previous");
  EXPECT_STREQ(reg_gc_progress_json(), kIdle);
  EXPECT_STREQ(reg_storage_last_error(), "previous");
}

// Times are passed in as milliseconds, so nothing sleeps. After a snapshot at 1000 the next is due
// at exactly 1000 plus the interval, not one millisecond sooner.
TEST(SnapshotPacer, AllowsOneSnapshotPerInterval) {
  quendral::snapshot_pacer pacer;
  pacer.written(1000);
  EXPECT_FALSE(pacer.due(1000));
  EXPECT_FALSE(pacer.due(1000 + quendral::kSnapshotIntervalMs - 1));
  EXPECT_TRUE(pacer.due(1000 + quendral::kSnapshotIntervalMs));
}

}  // namespace
