// The kind of failure beside the message: each kind is reached from a real
// failure of the library, and it lives and dies with the message.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "maintenance/digest_set.h"
#include "maintenance/gc.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

using ErrorCode = store_test;

// Provokes one failure for each row and compares both message and kind. The rows share one store,
// so those that change its state put it back before they return.
TEST_F(ErrorCode, EachKindComesFromARealFailure) {
  const std::string body = R"({"config":{"digest":")" + push_blob("c") + "\"}}";
  char digest[REG_DIGEST_SIZE];
  ASSERT_EQ(reg_manifest_put("app", "v1", body.data(), body.size(), nullptr, digest), 0);
  // A digest with a newline is one byte longer than a link may be, which makes the link corrupt.
  // The text is built now, before the rows below reuse digest as an output buffer.
  tree.tag_link("app", "bent", digest + std::string("\n"));
  char type[REG_MEDIA_TYPE_SIZE];
  struct kind_case {
    std::string what;
    std::function<bool()> fails;  // true when the call reported a failure
    std::string message;
    reg_error_code kind;
  };
  const std::vector<kind_case> cases = {
      {"malformed name", [] { return reg_repo_exists("a..b") == -1; }, "invalid repository name",
       REG_ERROR_INVALID},
      {"missing tag", [&] { return reg_manifest_get("app", "v9", type, digest) == nullptr; },
       "tag not found: app:v9", REG_ERROR_NOT_FOUND},
      {"protected tag",
       [] {
         reg_tag_protection_set("app:v1");
         // The result is kept so that the protection can be lifted before returning; lifting it
         // must leave the error for the loop to read.
         const int rc = reg_manifest_delete("app", "v1");
         reg_tag_protection_set(nullptr);
         return rc == -1;
       },
       "TAG_IMMUTABLE: app:v1", REG_ERROR_DENIED},
      {"an upload in progress",
       [] {
         char id[REG_UPLOAD_ID_SIZE];
         // A start that fails returns false, so it is not mistaken for the refusal under test.
         if (reg_blob_start_upload(id) != 0) return false;
         const bool refused = reg_gc_json(0) == nullptr;
         // Ends the upload, so that no later row meets it. The refusal's message has to survive
         // this call too.
         reg_blob_cancel_upload(id);
         return refused;
       },
       "uploads in progress", REG_ERROR_BUSY},
      {"manifest over the limit",
       [&] {
         // One byte over the limit, and blanks rather than JSON: the expected message shows that
         // size is judged before content.
         const std::string big(REG_MANIFEST_MAX + 1, ' ');
         return reg_manifest_put("app", "big", big.data(), big.size(), nullptr, digest) == -1;
       },
       "manifest too large", REG_ERROR_TOO_LARGE},
      {"corrupt link", [&] { return reg_manifest_get("app", "bent", type, digest) == nullptr; },
       "corrupt tag link: app:bent", REG_ERROR_STORAGE},
      {"digests that cannot be held",
       [] {
         quendral::digest_set none(1);
         // Calls the collector beneath the C interface, with a digest set made here.
         return quendral::gc_collect(true, none) == nullptr;
       },
       "out of memory", REG_ERROR_NO_MEMORY},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Plants a known message with no kind, so a call that fails without recording its error is
    // caught by both comparisons.
    quendral::set_error(REG_ERROR_NONE, "previous");
    ASSERT_TRUE(c.fails());
    EXPECT_EQ(reg_storage_last_error(), c.message);
    EXPECT_EQ(reg_storage_last_error_code(), c.kind);
  }
}

TEST_F(ErrorCode, LivesAndDiesWithTheMessage) {
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_NONE);
  char type[REG_MEDIA_TYPE_SIZE];
  char digest[REG_DIGEST_SIZE];
  EXPECT_EQ(reg_manifest_get("app", "v1", type, digest), nullptr);
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_NOT_FOUND);
  // A success leaves it, as it leaves the message.
  EXPECT_EQ(reg_repo_exists("app"), 0);
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_NOT_FOUND);
  // The calls that empty the message empty it too.
  ASSERT_NE(reg_gc_json(1), nullptr);
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_NONE);
  reg_storage_cleanup();
  // With the store closed, even a well-formed name is refused, and the kind is that of an invalid
  // request.
  EXPECT_EQ(reg_repo_exists("app"), -1);
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_INVALID);
  // Opening the store again empties the kind left by the refused call.
  ASSERT_EQ(reg_storage_init(root().c_str()), 0);
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_NONE);
}

}  // namespace
