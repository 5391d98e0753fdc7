// Deleting a blob only when no manifest of the store names it.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include <quendral/reg_storage.h>

#include "maintenance/maintenance_store.h"

namespace {

using namespace quendral_test;

class BlobRelease : public store_test {};

// Two repositories share a layer; one image is under a protected tag. No
// blob an image names can go, through any name; the one nobody names can.
TEST_F(BlobRelease, OnlyABlobNoManifestNamesGoes) {
  const std::string shared = tree.blob("shared layer");
  const std::string config_a = tree.blob("config a");
  const std::string config_b = tree.blob("config b");
  const std::string orphan = tree.blob("orphan");
  tree.tag("team/a", "1.0", tree.manifest("team/a", image_json(config_a, {shared})));
  tree.tag("b", "latest", tree.manifest("b", image_json(config_b, {shared})));
  reg_tag_protection_set("latest");
  for (const std::string& named : {shared, config_a, config_b}) {
    SCOPED_TRACE(named);
    EXPECT_EQ(reg_blob_delete_unreferenced(named.c_str()), -1);
    EXPECT_EQ(std::string(reg_storage_last_error()),
              "blob in use: " + named + " is named by a stored manifest");
    EXPECT_TRUE(exists(tree.blob_path(named)));
  }
  reg_tag_protection_set(nullptr);
  EXPECT_EQ(reg_blob_delete_unreferenced(orphan.c_str()), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(tree.blob_path(orphan)));
  EXPECT_EQ(reg_blob_delete_unreferenced(orphan.c_str()), -1);
  EXPECT_EQ(std::string(reg_storage_last_error()), "blob not found: " + orphan);
}

// A blob stored or claimed in the last 15 minutes may be named by a push
// that is about to store its manifest: it stays.
TEST_F(BlobRelease, ARecentBlobStays) {
  const std::string young = tree.blob("young", std::chrono::minutes(5));
  EXPECT_EQ(reg_blob_delete_unreferenced(young.c_str()), -1);
  EXPECT_EQ(std::string(reg_storage_last_error()),
            "blob in use: " + young + " was stored or named by a push in the last 15 minutes");
  EXPECT_TRUE(exists(tree.blob_path(young)));
  const std::string pushed = push_blob("pushed just now");
  EXPECT_EQ(reg_blob_delete_unreferenced(pushed.c_str()), -1);
  EXPECT_TRUE(exists(tree.blob_path(pushed)));
}

TEST_F(BlobRelease, RefusesBadArgumentsAndARunningCollection) {
  EXPECT_EQ(reg_blob_delete_unreferenced(nullptr), -1);
  EXPECT_STREQ(reg_storage_last_error(), "digest is NULL");
  EXPECT_EQ(reg_blob_delete_unreferenced("sha256:ABC"), -1);
  EXPECT_STREQ(reg_storage_last_error(), "invalid digest");
  const std::string orphan = tree.blob("orphan");
  ASSERT_NE(reg_gc_json(1), nullptr);  // makes the state directory
  // Another process's collection holds the collection lock.
  int fd = open(at("_gc/lock").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  pid_t child = fork();
  if (child == 0) {
    int own = open(at("_gc/lock").c_str(), O_RDONLY);
    flock(own, LOCK_EX);
    pause();
    _exit(0);
  }
  // The child holds the lock once a try of ours fails.
  while (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    usleep(1000);
  }
  EXPECT_EQ(reg_blob_delete_unreferenced(orphan.c_str()), -1);
  EXPECT_STREQ(reg_storage_last_error(), "garbage collection already running");
  EXPECT_TRUE(exists(tree.blob_path(orphan)));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fd);
  reg_storage_cleanup();
  EXPECT_EQ(reg_blob_delete_unreferenced(orphan.c_str()), -1);
  EXPECT_STREQ(reg_storage_last_error(), "not initialized - call reg_storage_init first");
}

// With REG_GC_DURING_UPLOADS an upload in progress no longer stops the
// collection, and the upload is left as it was.
TEST_F(BlobRelease, ACollectionCanRunDuringUploads) {
  const std::string orphan = tree.blob("orphan");
  char id[37];
  ASSERT_EQ(reg_blob_start_upload(id), 0);
  ASSERT_EQ(reg_blob_append_chunk(id, "abc", 3), 0);
  EXPECT_EQ(reg_gc_json_opts(0, 0), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "uploads in progress");
  const char* done = reg_gc_json_opts(0, REG_GC_DURING_UPLOADS);
  ASSERT_NE(done, nullptr) << reg_storage_last_error();
  EXPECT_NE(std::string(done).find("\"blobs_deleted\":1,"), std::string::npos) << done;
  EXPECT_FALSE(exists(tree.blob_path(orphan)));
  std::int64_t size = 0;
  ASSERT_EQ(reg_blob_upload_size(id, &size), 0);
  EXPECT_EQ(size, 3);
  char digest[72];
  EXPECT_EQ(reg_blob_finish_upload(id, digest_of("abc").c_str(), digest), 0);
}

}  // namespace
