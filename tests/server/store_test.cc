// The server's room at the seam, against the real library: typed results,
// the answer to each kind of failure (each row of the table reached from a
// real failure of the library), existence and paging.
#include "store.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "support/temp_store.h"

namespace {

using namespace quendral::server;
using quendral_test::store_test;

class Store : public store_test {
 protected:
  // A stored image manifest under name:tag; its digest.
  std::string push_image(const std::string& name, const std::string& tag) {
    // The name goes into the config blob, so each repository gets a manifest of its own; two tags
    // of one name share a body and so a digest.
    const std::string body = R"({"config":{"digest":")" + push_blob("config " + name) + "\"}}";
    outcome<std::string> stored = store::put_manifest(name, tag, body, nullptr);
    EXPECT_TRUE(stored) << stored.failure().detail;
    return stored ? *stored : "";
  }
};

TEST_F(Store, EachKindOfFailureIsAnsweredByItsRow) {
  push_image("app", "v1");
  const std::string missing = quendral_test::digest_of("missing");
  const std::string unknown_id = "00000000-0000-0000-0000-000000000000";
  struct answer_case {
    std::string what;
    // Run in the loop below and not while the table is built, so each failure happens under its
    // own trace. The cases share one store and run in order, with app:v1 pushed beforehand for the
    // first of them.
    std::function<refusal()> fail;
    unsigned status;
    error_code code;
    // Left empty where the library's text is not compared.
    std::string detail;
  };
  auto failure_of = [](auto result) {
    // A call that unexpectedly succeeds becomes status 0, which no case expects, so it fails there
    // instead of reading a failure that is not present.
    return result ? refusal{0, error_code::unknown, ""} : result.failure();
  };
  const std::vector<answer_case> cases = {
      {"a protected tag",
       [&] {
         // Protection is on for just this call and taken off before the result is returned, since
         // the setting outlives the call that needed it.
         reg_tag_protection_set("app:v1");
         refusal r = failure_of(store::delete_manifest("app", "v1"));
         reg_tag_protection_set(nullptr);
         return r;
       },
       409, error_code::denied, "TAG_IMMUTABLE: app:v1"},
      {"a blob not stored", [&] { return failure_of(store::open_blob(missing)); }, 404,
       error_code::blob_unknown, "blob not found: " + missing},
      {"an upload not open", [&] { return failure_of(store::append_at(unknown_id, 0, "x")); },
       404, error_code::blob_upload_unknown, "upload not found: " + unknown_id},
      {"an append where the upload does not end",
       [&] {
         // A new upload ends at 0, so an append said to start at 3 would leave a gap of three
         // bytes.
         outcome<std::string> id = store::start_upload();
         return failure_of(store::append_at(*id, 3, "x"));
       },
       416, error_code::blob_upload_invalid, ""},
      {"a blob a push has just named",
       [&] { return failure_of(store::delete_blob(push_blob("fresh"))); }, 409,
       error_code::denied, ""},
      {"an upload not open, finished",
       [&] { return failure_of(store::finish_upload(unknown_id, missing)); }, 404,
       error_code::blob_upload_unknown, "upload not found: " + unknown_id},
      {"a layer not stored",
       [&] {
         const std::string body = R"({"config":{"digest":")" + missing + "\"}}";
         return failure_of(store::put_manifest("app", "v2", body, nullptr));
       },
       400, error_code::manifest_blob_unknown, "BLOB_UNKNOWN: " + missing},
      {"a tag not stored", [&] { return failure_of(store::get_manifest("app", "v9")); }, 404,
       error_code::manifest_unknown, "tag not found: app:v9"},
      {"a malformed upload id", [&] { return failure_of(store::upload_size("x")); }, 404,
       error_code::blob_upload_unknown, "invalid upload uuid"},
      {"a body that is not a manifest",
       [&] { return failure_of(store::put_manifest("app", "v2", "[]", nullptr)); }, 400,
       error_code::manifest_invalid, "manifest must be a JSON object"},
      {"a name the library refuses",
       [&] { return failure_of(store::tags_page("a..b", {10, ""})); }, 400,
       error_code::name_invalid, "invalid repository name"},
      {"content of another digest",
       [&] {
         outcome<std::string> id = store::start_upload();
         store::append_at(*id, 0, "abc");
         return failure_of(store::finish_upload(*id, missing));
       },
       400, error_code::digest_invalid, ""},
      {"a manifest over the limit",
       [&] {
         // One byte over the limit, and all spaces, so not JSON either: 413 and not 400 shows that
         // the size is judged before the content.
         const std::string big(store::kManifestMax + 1, ' ');
         return failure_of(store::put_manifest("app", "v2", big, nullptr));
       },
       413, error_code::size_invalid, "manifest too large"},
      {"a corrupt link",
       [&] {
         // Written straight into the tree and not through put_manifest, to get a link with no hex
         // digits after its prefix. The tag is there but unreadable, so the answer is 500 and not
         // 404.
         tree.tag_link("app", "bent", "sha256:\n");
         return failure_of(store::get_manifest("app", "bent"));
       },
       500, error_code::unknown, "corrupt tag link: app:bent"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.what);
    refusal r = c.fail();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(code_name(r.code), code_name(c.code));
    if (!c.detail.empty()) {
      EXPECT_EQ(r.detail, c.detail);
    }
  }
  // What no server call meets today answers as the protocol says.
  EXPECT_EQ(store::refusal_for(store::call::upload, REG_ERROR_BUSY, "").status, 503u);
  EXPECT_EQ(store::refusal_for(store::call::listing, REG_ERROR_NO_MEMORY, "").status, 503u);
}

TEST_F(Store, ValuesComeBackTyped) {
  const std::string digest = push_image("team/app", "v1");
  outcome<store::manifest> m = store::get_manifest("team/app", "v1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->digest, digest);
  EXPECT_EQ(store::digest_of(m->body), digest);
  EXPECT_EQ(m->content_type, "application/vnd.docker.distribution.manifest.v2+json");

  outcome<std::string> id = store::start_upload();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  ASSERT_TRUE(store::append_at(*id, 0, "hello"));
  EXPECT_EQ(*store::upload_size(*id), 5);
  const std::string blob = quendral_test::digest_of("hello");
  EXPECT_EQ(*store::finish_upload(*id, blob), blob);
  outcome<store::blob_file> file = store::open_blob(blob);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 5u);
  // open_blob hands the descriptor to the caller, who must close it.
  close(file->fd);
  EXPECT_TRUE(store::blob_stored(blob));
  EXPECT_TRUE(store::cancel_upload(*id));  // gone already: still done

  EXPECT_TRUE(store::digest_valid(blob));
  // A valid digest has 71 characters, the prefix of 7 and 64 hex digits. These are one short, one
  // over, right in length with another algorithm's prefix, and empty.
  for (std::string bad : {blob.substr(0, 70), blob + "0", "sha512:" + blob.substr(7), std::string()})
    EXPECT_FALSE(store::digest_valid(bad)) << bad;
  std::string upper = blob;
  // Index 10 is the fourth hex digit, past the seven characters of the prefix, so only the case of
  // one digit makes this digest invalid.
  upper[10] = 'A';
  EXPECT_FALSE(store::digest_valid(upper));
}

TEST_F(Store, ARepositoryWithNoTagsExists) {
  push_image("app", "v1");
  // Deleting the only tag leaves the repository in place, so its list is empty but not an error; a
  // name never pushed gets 404.
  ASSERT_TRUE(store::delete_manifest("app", "v1"));
  outcome<store::page> tags = store::tags_page("app", {store::kDefaultPageSize, ""});
  ASSERT_TRUE(tags) << tags.failure().detail;
  EXPECT_EQ(tags->document, R"({"name":"app","tags":[]})");
  EXPECT_FALSE(tags->more);
  outcome<store::page> none = store::tags_page("nothing", {store::kDefaultPageSize, ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.failure().status, 404u);
  EXPECT_EQ(code_name(none.failure().code), "NAME_UNKNOWN");
  EXPECT_TRUE(*store::repository_exists("app"));
  EXPECT_FALSE(*store::repository_exists("nothing"));
  // An empty page asked for is still of a repository that exists.
  EXPECT_EQ(store::tags_page("app", {0, ""})->document, R"({"name":"app","tags":[]})");
  EXPECT_FALSE(store::tags_page("nothing", {0, ""}));
}

TEST_F(Store, PagesEndWhereTheLibrarySays) {
  // Made out of order, to show that pages are sorted by name, b before b/x, and not by creation.
  for (const char* name : {"c", "a", "b/x", "b"}) tree.repo(name);
  outcome<store::page> first = store::catalog_page({2, ""});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->document, R"({"repositories":["a","b"]})");
  EXPECT_TRUE(first->more);
  EXPECT_EQ(first->last, "b");
  // last is exclusive: passing b starts the page at b/x, so a client following it repeats no name
  // and skips none.
  outcome<store::page> rest = store::catalog_page({2, first->last});
  EXPECT_EQ(rest->document, R"({"repositories":["b/x","c"]})");
  EXPECT_FALSE(rest->more);
  EXPECT_EQ(rest->last, "c");
  EXPECT_EQ(store::catalog_page({0, ""})->document, R"({"repositories":[]})");
  // Pages are bounded however large a page is asked for: a, b, b/x, c and
  // the first 996 of the r names.
  for (int i = 0; i < store::kMaxPageSize + 5; ++i) tree.repo("r" + std::to_string(100000 + i));
  outcome<store::page> big = store::catalog_page({1 << 30, ""});
  EXPECT_TRUE(big->more);
  // Four names precede the r names, so a page of 1000 takes r100000 to r100995, the 996th of them.
  // Counting from 100000 keeps the numbers six digits wide, so text order is number order. Nine
  // names are left over, hence more.
  EXPECT_EQ(big->last, "r" + std::to_string(100000 + store::kMaxPageSize - 5));
}

}  // namespace
