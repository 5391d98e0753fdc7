// A store on a file system that turns read-only: every operation that must
// write fails with its message, the reads go on working, and once the file
// system is writable again so does everything else.
#include <gtest/gtest.h>

#include <quendral/reg_storage.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "faults/scratch_mount.h"
#include "stress/support/images.h"
#include "support/json_doc.h"
#include "stress/support/verify.h"
#include "support/failure_cases.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using namespace std::chrono_literals;
using quendral_fault::scratch_mount;
using quendral_test::digest_of;
using quendral_test::failure_case;
using quendral_test::hex_of;
using quendral_test::json_doc;
using quendral_test::set_age;

// SetUp stores everything the calls in writes() need while the disk is writable, then turns it
// read-only. Both tests start from that state and run the same list of calls, the second one again
// after making the disk writable.
class ReadOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.reason();
    ASSERT_EQ(reg_storage_init(root_.c_str()), 0) << reg_storage_last_error();
    ASSERT_TRUE(upload_blob(config_).ok());
    ASSERT_TRUE(put_manifest("app", "v1", image("tagged"), &tagged_).ok());
    ASSERT_TRUE(put_manifest("app", "v2", image("second")).ok());
    ASSERT_TRUE(
        put_manifest("app", digest_of(image("untagged")), image("untagged"), &untagged_).ok());
    ASSERT_NE(reg_gc_json(0), nullptr);  // leaves _gc and its files
    // No manifest names this blob. It is uploaded after the collection above and then aged, so the
    // collection on the read-only disk has something old and unnamed that it still has to report
    // as kept.
    orphan_ = digest_of("orphan");
    ASSERT_TRUE(upload_blob("orphan").ok());
    set_age(tree_.blob_path(orphan_), 1h);
    // Uploads waiting to be finished: one into the config's prefix directory,
    // one into a prefix directory that does not exist yet, and one to append
    // to and cancel. They are aged, so that they do not hold a collection
    // back.
    same_prefix_ = blob_contents("same prefix", 1, digest_of(config_).substr(7, 2))[0];
    new_prefix_ = blob_contents("new prefix", 1, "f9")[0];
    // The order fixes the indices writes() uses: uploads_[0] shares the config's prefix,
    // uploads_[1] needs a new prefix directory, and uploads_[2] is appended to and cancelled.
    for (const std::string* content :
         std::initializer_list<const std::string*>{&same_prefix_, &new_prefix_, &partial_}) {
      char uuid[37];
      ASSERT_EQ(reg_blob_start_upload(uuid), 0);
      ASSERT_EQ(reg_blob_append_chunk(uuid, content->data(), content->size()), 0);
      set_age(tree_.upload_path(uuid), 1h);
      uploads_.push_back(uuid);
    }
    // Comes last, since every step above writes to the disk.
    ASSERT_TRUE(disk_.set_read_only(true));
  }
  // Runs before the members are destroyed, so the store is closed before disk_ unmounts the file
  // system below it.
  void TearDown() override { reg_storage_cleanup(); }

  std::string image(const std::string& note) const {
    return image_manifest(digest_of(config_), {}, note);
  }
  // "sha256:ab12..." gives blobs/sha256/ab/ab12...: the file name repeats the two digits of its
  // directory.
  std::string blob_path(const std::string& digest) const {
    return root_ + "/blobs/sha256/" + digest.substr(7, 2) + "/" + digest.substr(7);
  }

  // Every writing operation, with the message it fails with on this store
  // when nothing can be written (the start of an upload names the id it
  // drew, known only afterwards).
  std::vector<failure_case> writes() {
    // The order of the list matters once the calls succeed: the append must precede the cancel of
    // the same upload, and the tag and manifest deletions must precede that of the repository
    // holding them. The calls keep pointers into the fixture, so they must not outlive it.
    char* scratch = digest_;
    return {
        {"start an upload", [this] { return reg_blob_start_upload(uuid_); }, ""},
        {"append", [this] { return reg_blob_append_chunk(uploads_[2].c_str(), "x", 1); },
         "write error appending chunk"},
        {"cancel", [this] { return reg_blob_cancel_upload(uploads_[2].c_str()); }, "cancel failed"},
        {"finish into a prefix directory",
         [=, this] {
           return reg_blob_finish_upload(uploads_[0].c_str(), digest_of(same_prefix_).c_str(),
                                         scratch);
         },
         "rename to CAS failed: " + blob_path(digest_of(same_prefix_))},
        {"finish into a new prefix directory",
         [=, this] {
           return reg_blob_finish_upload(uploads_[1].c_str(), digest_of(new_prefix_).c_str(),
                                         scratch);
         },
         "mkdirs blob dir failed"},
        {"delete a blob", [this] { return reg_blob_delete(orphan_.c_str()); }, "remove failed"},
        {"push a manifest", [this] { return put_manifest("app", "v3", image("new")).rc; },
         "write manifest body failed"},
        {"move a tag", [this] { return put_manifest("app", "v1", image("moved")).rc; },
         "write manifest body failed"},
        {"push to a new repository",
         [this] { return put_manifest("other", "v1", image("new")).rc; },
         "mkdirs manifests dir failed"},
        {"delete a tag", [] { return reg_manifest_delete("app", "v2"); }, "delete tag failed"},
        {"delete a tagged manifest", [this] { return reg_manifest_delete("app", tagged_.c_str()); },
         "delete manifest tags failed: app@" + tagged_},
        {"delete an untagged manifest",
         [this] { return reg_manifest_delete("app", untagged_.c_str()); },
         "delete manifest failed: app@" + untagged_},
        {"delete the repository", [] { return reg_repo_delete("app"); },
         "delete repository failed: app"},
        {"request a cancel", [] { return reg_gc_cancel(); }, "cannot write gc cancel marker"},
    };
  }

  // One MiB and 1024 inodes. Declared first because root_ and tree_ are built from its path, and
  // so destroyed last. The path is set even when mounting fails, and SetUp then skips.
  scratch_mount disk_{1024 * 1024, 1024};
  const std::string root_ = disk_.path() + "/store";
  const quendral_test::store_builder tree_{root_};
  const std::string config_ = "config";
  const std::string partial_ = "partial";
  std::string tagged_, untagged_, orphan_, same_prefix_, new_prefix_;
  std::vector<std::string> uploads_;
  // Filled by the start call in writes(); the tests read the id from here afterwards, for the
  // expected message and for the cancel.
  char uuid_[37] = "";
  char digest_[72] = "";
};

TEST_F(ReadOnly, EveryWriteFailsWithItsMessageAndTheReadsWork) {
  // Taken before the failing calls, to show later that they left blobs, tags and manifests as they
  // were.
  const store_audit before = audit_store(root_);
  for (const failure_case& c : writes()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), -1);
    // An empty message marks the start of an upload. Its text is put together here, after the
    // call, because uuid_ holds the drawn id only then.
    std::string message =
        c.message.empty() ? "cannot create upload file: " + root_ + "/uploads/" + uuid_ + ".part"
                          : c.message;
    EXPECT_EQ(reg_storage_last_error(), message);
  }
  // A collection and a retention pass remove nothing and say so.
  json_doc gc(reg_gc_json(0));
  EXPECT_EQ(gc.num("blobs_deleted"), 0);
  EXPECT_EQ(gc.num("blobs_kept"), gc.num("blobs_total"));
  int truncated = 0;
  json_doc retention(reg_retention_json(0, 1, 0, 1, &truncated));
  EXPECT_EQ(retention.num("tags_deleted"), 0);
  // These are v1 and v2; the push of v3 failed above.
  EXPECT_EQ(retention.num("tags_kept"), 2);

  EXPECT_EQ(reg_storage_init(root_.c_str()), 0) << "an existing store opens read-only";
  store_audit after = verify_store(root_);
  EXPECT_TRUE(after.problems.empty()) << lines(after.problems);
  EXPECT_EQ(after.blobs, before.blobs);
  EXPECT_EQ(after.tags, before.tags);
  EXPECT_EQ(after.manifests, before.manifests);
  char media_type[128];
  char digest[72];
  const char* body = reg_manifest_get("app", "v1", media_type, digest);
  ASSERT_NE(body, nullptr) << reg_storage_last_error();
  // The attempted move of v1 must not show: the tag still names the first manifest, and the next
  // line hashes the returned body to check that the content matches too.
  EXPECT_EQ(digest, tagged_);
  EXPECT_EQ("sha256:" + hex_of(body), tagged_);
  EXPECT_EQ(reg_blob_exists(orphan_.c_str()), 1);
  EXPECT_NE(reg_referrers_json(digest_of(config_).c_str()), nullptr) << reg_storage_last_error();
  EXPECT_EQ(json_doc(reg_gc_progress_json()).str("phase"), "done");
}

// The first round of failures matters here: a failed call must leave nothing behind that makes the
// same call fail later.
TEST_F(ReadOnly, EverythingWorksAgainOnceWritable) {
  for (const failure_case& c : writes()) EXPECT_EQ(c.call(), -1) << c.what;
  ASSERT_TRUE(disk_.set_read_only(false));
  for (const failure_case& c : writes())
    EXPECT_EQ(c.call(), 0) << c.what << ": " << reg_storage_last_error();
  // The second round's start stored its new id here and nothing else ends that upload.
  EXPECT_EQ(reg_blob_cancel_upload(uuid_), 0);
  // By now app is deleted and the push to other has succeeded, so the collection and the audit see
  // a store that has changed a good deal.
  EXPECT_NE(reg_gc_json(0), nullptr) << reg_storage_last_error();
  store_audit audit = verify_store(root_);
  EXPECT_TRUE(audit.problems.empty()) << lines(audit.problems);
}

}  // namespace
