// Following and stopping a collection: the periodic check of the mark and
// the sweep, and a collection in one process watched and cancelled from
// another that opens the same root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <quendral/reg_storage.h>

#include "maintenance/digest_set.h"
#include "maintenance/gc_mark.h"
#include "maintenance/gc_run.h"
#include "maintenance/gc_sweep.h"
#include "maintenance/maintenance_store.h"

namespace {

using namespace quendral_test;
using quendral::kCheckEvery;

class GcCancel : public store_test {};

TEST_F(GcCancel, TheSweepStopsAtTheNextCheckAfterARequest) {
  for (int i = 0; i < 2 * kCheckEvery + 10; ++i) tree.blob("orphan " + std::to_string(i));
  quendral::gc_run run(false);
  quendral::digest_set none;
  ASSERT_EQ(reg_gc_cancel(), 0);
  quendral::gc_sweep(run, none);
  EXPECT_TRUE(run.cancelled);
  EXPECT_EQ(run.progress.blobs_scanned, kCheckEvery);
  EXPECT_EQ(run.blobs_deleted, kCheckEvery);
  EXPECT_EQ(quendral::gc_count_blobs(), kCheckEvery + 10);
}

TEST_F(GcCancel, TheMarkStopsAtTheNextCheckAfterARequest) {
  for (int i = 0; i < kCheckEvery + 10; ++i)
    tree.body("app", image_json("sha256:" + hex_of(std::to_string(i)), {}));
  quendral::gc_run run(false);
  quendral::digest_set marked;
  ASSERT_EQ(reg_gc_cancel(), 0);
  EXPECT_EQ(quendral::gc_mark(run, marked).result, quendral::mark_outcome::status::cancelled);
  EXPECT_EQ(run.manifests_read, kCheckEvery);
  EXPECT_EQ(marked.size(), static_cast<std::size_t>(kCheckEvery));
}

// Polls until ready() holds; false after ten seconds.
template <class Ready>
bool wait_for(Ready&& ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The child collects while this process follows the progress file and asks
// it to stop. A manifest body that is a named pipe holds the child inside
// its mark until this process has cancelled.
TEST_F(GcCancel, AnotherProcessFollowsAndCancelsACollection) {
  const std::string named = tree.blob("named");
  const std::string orphan = tree.blob("orphan");
  tree.body("app", image_json(named, {}));
  const std::string fifo = tree.body_path("app", std::string(64, 'a'));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string result_file = at("child-result");
  const std::time_t started = std::time(nullptr);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char* doc = reg_gc_json(0);
    write_text(result_file, doc != nullptr ? doc : reg_storage_last_error());
    _exit(0);
  }

  // The snapshot after the count: the child is then in its mark, at the
  // pipe or before it.
  std::string progress;
  bool marking = wait_for([&] {
    progress = reg_gc_progress_json();
    return progress.find("\"blobs_total\":2,") != std::string::npos;
  });
  if (marking) {
    EXPECT_TRUE(progress.starts_with("{\"running\":true,\"phase\":\"walking\",\"blobs_scanned\":0,"))
        << progress;
    EXPECT_NE(progress.find("\"dry_run\":false,"), std::string::npos) << progress;
    std::time_t child_start = std::stoll(progress.substr(progress.find("\"started_unix\":") + 15));
    EXPECT_GE(child_start, started);
    EXPECT_LE(child_start, std::time(nullptr));
    EXPECT_EQ(reg_gc_cancel(), 0) << reg_storage_last_error();
  }
  // Let the child read the pipe (and finish, whatever happened above).
  int fd = -1;
  wait_for([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
  if (fd >= 0) close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(marking) << "the child's progress never showed its mark: " << progress;

  EXPECT_EQ(masked(read_text(result_file).c_str()),
            "{\"dry_run\":false,\"blobs_total\":2,\"blobs_reachable\":0,\"blobs_deleted\":0,"
            "\"bytes_freed\":0,\"blobs_kept\":2,\"stale_uploads\":0,\"stale_upload_bytes\":0,"
            "\"cancelled\":true,\"elapsed_ms\":_}");
  EXPECT_TRUE(exists(tree.blob_path(orphan)));
  EXPECT_FALSE(exists(at("_gc/cancel")));
  progress = reg_gc_progress_json();
  EXPECT_TRUE(progress.starts_with("{\"running\":false,\"phase\":\"done\","));
  EXPECT_TRUE(progress.ends_with(",\"cancelled\":true}")) << progress;
}

}  // namespace
