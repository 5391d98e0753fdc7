// An append and a finish of the same upload, in two processes, never
// overlap: a finish waits for an append in progress and hashes what it
// wrote, and an append that waited for a finish finds the upload gone
// instead of writing into the stored blob. The test holds the upload file's
// lock itself, in the place of the other call, so that the order is fixed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <quendral/reg_storage.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "stress/support/child.h"
#include "stress/support/images.h"
#include "stress/support/lock_waits.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using namespace std::chrono_literals;
using quendral_test::digest_of;
using quendral_test::read_text;

class UploadRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(reg_storage_init(root_.c_str()), 0);
    char id[37];
    ASSERT_EQ(reg_blob_start_upload(id), 0);
    id_ = id;
    upload_ = tree_.upload_path(id_);
    ASSERT_EQ(reg_blob_append_chunk(id, "hello", 5), 0);
  }
  void TearDown() override { reg_storage_cleanup(); }

  // Holds the upload file's lock and, once released, runs then before
  // letting go of it.
  held_lock hold_upload(const std::function<void(int fd)>& then) {
    return held_lock([this, then](const std::function<void()>& wait) {
      int fd = ::open(upload_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return;
      wait();
      then(fd);
      ::close(fd);
    });
  }
  // Runs call in a child that writes the message of a failure to path.
  child in_child(const std::string& path, const std::function<int()>& call) {
    return child::spawn([this, path, call] {
      if (reg_storage_init(root_.c_str()) != 0) return 2;
      int rc = call();
      std::ofstream(path) << (rc == 0 ? "" : reg_storage_last_error());
      return rc == 0 ? 0 : 1;
    });
  }
  std::string blob_path(const std::string& content) const {
    return tree_.blob_path(digest_of(content));
  }

  quendral_test::temp_dir dir_;
  const std::string root_ = dir_ / "store";
  const quendral_test::store_builder tree_{root_};
  std::string id_;
  std::string upload_;
  const std::string message_ = dir_ / "message";
};

TEST_F(UploadRace, AFinishWaitsForAnAppendInProgressAndHashesWhatItWrote) {
  held_lock append = hold_upload([](int fd) {
    if (::write(fd, " world", 6) != 6) ::_exit(3);
  });
  ASSERT_TRUE(append.held());
  const std::string expected = digest_of("hello world");
  child finish = in_child(message_, [&] {
    char digest[72];
    return reg_blob_finish_upload(id_.c_str(), expected.c_str(), digest);
  });
  ASSERT_TRUE(wait_for_lock_waiter(upload_)) << "the finish did not wait";
  append.release();
  EXPECT_EQ(finish.wait_for(30s), 0) << read_text(message_);
  EXPECT_EQ(read_text(blob_path("hello world")), "hello world");
}

TEST_F(UploadRace, AnAppendThatWaitedForAFinishFindsTheUploadGone) {
  const std::string stored = blob_path("hello");
  // In the place of a finish: the upload file moves into the blob store
  // while its lock is held.
  held_lock finish = hold_upload([&](int) {
    std::filesystem::create_directories(std::filesystem::path(stored).parent_path());
    if (std::rename(upload_.c_str(), stored.c_str()) != 0) ::_exit(3);
  });
  ASSERT_TRUE(finish.held());
  child append = in_child(message_, [&] { return reg_blob_append_chunk(id_.c_str(), " evil", 5); });
  ASSERT_TRUE(wait_for_lock_waiter(upload_)) << "the append did not wait";
  finish.release();
  EXPECT_EQ(append.wait_for(30s), 1);
  EXPECT_EQ(read_text(message_), "upload not found: " + id_);
  EXPECT_EQ(read_text(stored), "hello");
}

}  // namespace
