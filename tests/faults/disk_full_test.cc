// A store on a small tmpfs that fills up: each operation that cannot write
// fails with its message and leaves what was stored before, a full disk
// during a tag move leaves the old tag, and everything works again once
// there is room.
#include <gtest/gtest.h>

#include <quendral/reg_storage.h>

#include <chrono>
#include <string>
#include <vector>

#include "faults/scratch_mount.h"
#include "stress/support/audit.h"
#include "stress/support/images.h"
#include "stress/support/verify.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using quendral_fault::scratch_mount;
using quendral_test::digest_of;
using quendral_test::read_text;

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.reason();
    ASSERT_EQ(reg_storage_init(root_.c_str()), 0) << reg_storage_last_error();
    ASSERT_TRUE(upload_blob(config_).ok());
    ASSERT_TRUE(upload_blob(layer_).ok());
    ASSERT_TRUE(put_manifest("app", "v1", image("first"), &first_).ok());
  }
  void TearDown() override { reg_storage_cleanup(); }

  std::string image(const std::string& note) const {
    return image_manifest(digest_of(config_), {digest_of(layer_)}, note);
  }
  std::string tag_link(const std::string& tag) const {
    return read_text(tree_.tag_link_path("app", tag));
  }
  // The tree is whole and no temporary file was left behind.
  void expect_whole_store() {
    store_audit audit = audit_store(root_);
    EXPECT_TRUE(audit.problems.empty()) << lines(audit.problems);
    EXPECT_EQ(audit.temporaries, 0);
  }

  scratch_mount disk_{256 * 1024, 512};
  const std::string root_ = disk_.path() + "/store";
  const quendral_test::store_builder tree_{root_};
  const std::string config_ = "config of the image";
  const std::string layer_ = "layer of the image";
  std::string first_;
};

// With room for k more pages the move fails at each of its writes in turn
// (every small file takes a page), until it has room for all of them.
TEST_F(DiskFull, TagMoveKeepsTheOldTagUntilItCanWriteTheNewOne) {
  const std::vector<std::string> expected = {
      "write manifest body failed", "write manifest ct failed", "write revision link failed",
      "write tag link failed", ""};
  std::string current = first_;
  for (std::size_t room = 0; room < expected.size(); ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " pages");
    disk_.fill();
    disk_.give_back(static_cast<int>(room));
    std::string digest;
    outcome move = put_manifest("app", "v1", image("move " + std::to_string(room)), &digest);
    EXPECT_EQ(move.message, expected[room]);
    if (move.ok()) current = digest;
    EXPECT_EQ(tag_link("v1"), current);
    expect_whole_store();
    disk_.release();
  }
  EXPECT_NE(current, first_);
  std::string digest;
  ASSERT_TRUE(put_manifest("app", "v1", image("after"), &digest).ok());
  EXPECT_EQ(tag_link("v1"), digest);
}

// An append that runs out of room keeps what fit, which the client reads
// back as the upload's size and resumes from once there is room again.
TEST_F(DiskFull, AnUploadResumesWhereTheFullDiskStoppedIt) {
  const std::string content(20000, 'u');
  char uuid[37];
  ASSERT_EQ(reg_blob_start_upload(uuid), 0);
  ASSERT_EQ(reg_blob_append_chunk(uuid, content.data(), 100), 0);
  disk_.fill();
  EXPECT_EQ(reg_blob_append_chunk(uuid, content.data() + 100, content.size() - 100), -1);
  EXPECT_STREQ(reg_storage_last_error(), "write error appending chunk");
  std::int64_t stored = -1;
  ASSERT_EQ(reg_blob_upload_size(uuid, &stored), 0);
  EXPECT_GE(stored, 100);
  EXPECT_LT(stored, static_cast<std::int64_t>(content.size()));

  disk_.release();
  ASSERT_EQ(reg_blob_append_chunk(uuid, content.data() + stored, content.size() - stored), 0);
  char digest[72];
  ASSERT_EQ(reg_blob_finish_upload(uuid, digest_of(content).c_str(), digest), 0)
      << reg_storage_last_error();
  EXPECT_EQ(read_text(tree_.blob_path(digest_of(content))), content);
}

// Without a free inode nothing new can be made: no upload file, no prefix
// directory, no repository, no cancel marker. Each such call fails with its
// message and leaves the store as it was; removals still work; and every
// call succeeds once there is room.
TEST_F(DiskFull, WithoutInodesEveryCreationFailsWithItsMessage) {
  ASSERT_NE(reg_gc_json(0), nullptr) << reg_storage_last_error();  // makes _gc
  // An upload of content whose prefix directory does not exist yet.
  const std::string fresh = blob_contents("fresh", 1, "f7")[0];
  char uuid[37];
  ASSERT_EQ(reg_blob_start_upload(uuid), 0);
  ASSERT_EQ(reg_blob_append_chunk(uuid, fresh.data(), fresh.size()), 0);
  disk_.fill(true);

  char other[37];
  EXPECT_EQ(reg_blob_start_upload(other), -1);
  EXPECT_EQ(reg_storage_last_error(),
            "cannot create upload file: " + root_ + "/uploads/" + other + ".part");
  char digest[72];
  EXPECT_EQ(reg_blob_finish_upload(uuid, digest_of(fresh).c_str(), digest), -1);
  EXPECT_STREQ(reg_storage_last_error(), "mkdirs blob dir failed");
  std::int64_t size = -1;
  EXPECT_EQ(reg_blob_upload_size(uuid, &size), 0) << "the upload is kept";
  EXPECT_EQ(put_manifest("fresh/repo", "v1", image("fresh")).message,
            "mkdirs manifests dir failed");
  EXPECT_EQ(put_manifest("app", "v2", image("second")).message, "write manifest body failed");
  EXPECT_EQ(reg_gc_cancel(), -1);
  EXPECT_STREQ(reg_storage_last_error(), "cannot write gc cancel marker");
  EXPECT_EQ(tag_link("v1"), first_);
  EXPECT_EQ(reg_storage_init(root_.c_str()), 0) << "an existing store opens on a full disk";
  expect_whole_store();

  // Removals need no room, nor does a collection (the upload is aged so as
  // not to hold the collection back; a dry run leaves it).
  EXPECT_EQ(reg_manifest_delete("app", "v1"), 0) << reg_storage_last_error();
  quendral_test::set_age(tree_.upload_path(uuid), std::chrono::hours(1));
  EXPECT_NE(reg_gc_json(1), nullptr) << reg_storage_last_error();
  expect_whole_store();

  disk_.release();
  EXPECT_EQ(reg_blob_finish_upload(uuid, digest_of(fresh).c_str(), digest), 0)
      << reg_storage_last_error();
  EXPECT_TRUE(put_manifest("fresh/repo", "v1", image("fresh")).ok());
  EXPECT_TRUE(put_manifest("app", "v1", image("back")).ok());
  EXPECT_EQ(reg_blob_start_upload(other), 0);
  EXPECT_EQ(reg_gc_cancel(), 0);
  expect_whole_store();
}

}  // namespace
