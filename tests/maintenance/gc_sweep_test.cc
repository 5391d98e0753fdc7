// What a collection's sweep spares: a blob modified shortly before the run
// began, and the blobs a push or an upload touched just before it, even once
// no manifest names them; but nothing that a refused push named.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <quendral/reg_storage.h>

#include "maintenance/maintenance_store.h"

namespace {

using namespace quendral_test;
using namespace std::chrono_literals;

using GcSweep = manifest_test;

// An unreferenced blob written shortly before the run began is neither
// removed nor counted as reachable, in a dry run as in a real one; an older
// one goes.
TEST_F(GcSweep, SparesBlobsWrittenShortlyBeforeTheRunBegan) {
  const std::string old_blob = tree.blob("written an hour ago", 1h);
  const std::string recent = tree.blob("written just now", 0s);
  for (int dry_run : {1, 0}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    json_doc result(reg_gc_json(dry_run));
    EXPECT_EQ(result.num("blobs_total"), 2);
    EXPECT_EQ(result.num("blobs_reachable"), 0);
    EXPECT_EQ(result.num("blobs_deleted"), 1);
    EXPECT_EQ(result.num("blobs_kept"), 1);
  }
  EXPECT_EQ(reg_blob_exists(old_blob.c_str()), 0);
  EXPECT_EQ(reg_blob_exists(recent.c_str()), 1);
}

// A push makes the blobs it names young, and so does an upload of content
// that is stored already: a run that begins right after spares them even
// once no manifest names them.
TEST_F(GcSweep, SparesBlobsJustNamedByAPushOrUploadedAgain) {
  const std::string named = tree.blob("named by a push");
  const std::string uploaded = tree.blob("uploaded again");
  const std::string untouched = tree.blob("left alone");
  const std::string digest = put("app", "v1", image_json(named, {}));
  ASSERT_FALSE(digest.empty()) << reg_storage_last_error();
  ASSERT_EQ(reg_manifest_delete("app", digest.c_str()), 0) << reg_storage_last_error();
  ASSERT_EQ(push_blob("uploaded again"), uploaded);
  json_doc result(reg_gc_json(0));
  EXPECT_EQ(result.num("blobs_deleted"), 1);
  EXPECT_EQ(reg_blob_exists(named.c_str()), 1);
  EXPECT_EQ(reg_blob_exists(uploaded.c_str()), 1);
  EXPECT_EQ(reg_blob_exists(untouched.c_str()), 0);
}

// A push that is refused claims none of the blobs it names, however often
// it is repeated: they stay as old as they were and a run takes them.
TEST_F(GcSweep, SparesNothingThatARefusedPushNames) {
  const std::string config = tree.blob("config of a refused push");
  const std::string layer = tree.blob("layer of a refused push");
  const std::string missing = digest_of("never uploaded");
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(put("app", "v1", image_json(config, {layer, missing})), "");
    EXPECT_EQ(reg_storage_last_error(), "BLOB_UNKNOWN: " + missing);
  }
  json_doc result(reg_gc_json(0));
  EXPECT_EQ(result.num("blobs_deleted"), 2);
  EXPECT_EQ(reg_blob_exists(config.c_str()), 0);
  EXPECT_EQ(reg_blob_exists(layer.c_str()), 0);
}

// A claim file, made where a push cannot touch a blob, spares the blob it
// names while it is young; an old claim and a claim of another blob spare
// nothing.
TEST_F(GcSweep, AClaimFileSparesOnlyItsOwnBlobWhileYoung) {
  const std::string young_claim = tree.blob("claimed just now");
  const std::string old_claim = tree.blob("claimed an hour ago");
  const std::string unclaimed = tree.blob("claimed never");
  const std::string claims = at("_gc/claims/");
  make_dirs(claims);
  write_text(claims + young_claim.substr(7), "");
  write_text(claims + old_claim.substr(7), "");
  set_age(claims + old_claim.substr(7), 1h);
  write_text(claims + digest_of("no such blob").substr(7), "");
  json_doc result(reg_gc_json(0));
  EXPECT_EQ(result.num("blobs_deleted"), 2);
  EXPECT_EQ(reg_blob_exists(young_claim.c_str()), 1);
  EXPECT_EQ(reg_blob_exists(old_claim.c_str()), 0);
  EXPECT_EQ(reg_blob_exists(unclaimed.c_str()), 0);
}

}  // namespace
