/*
 * Pushes manifests through reg_manifest_put and then reads the store's files directly to see what
 * was written or left alone. The fixture stores one config and one layer blob, because a manifest
 * is accepted only when the blobs it names are present. The tests follow a push through its
 * stages: argument checks, size limit, JSON and reference checks, tag protection, and finally the
 * writes of body, content type, revision link and tag link. Refusals are expected to leave the
 * caller's digest buffer untouched, and those found before the writes begin leave no files of the
 * refused manifest.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "manifest/manifest_fixture.h"
#include "support/failure_cases.h"

namespace {

using namespace quendral_test;

const char kDefaultType[] = "application/vnd.docker.distribution.manifest.v2+json";
const char kOciType[] = "application/vnd.oci.image.manifest.v1+json";

class ManifestPut : public manifest_test {
 protected:
  // The base fixture has to run first, since the blobs are pushed into the store it prepares.
  // Tests build their bodies from these two digests.
  void SetUp() override {
    manifest_test::SetUp();
    config_ = push_blob("config");
    layer_ = push_blob("layer");
  }

  // Expects the push to fail with message, leaving out_digest untouched and
  // writing nothing of the repository.
  void expect_refused(const std::string& repo, const std::string& reference,
                      const std::string& body, const std::string& message) {
    // A digest is 71 characters, so 72 bytes hold it with its terminating null. The marker text
    // shows whether a failed call wrote to the buffer.
    char digest[72] = "untouched";
    // Replacing the last error beforehand makes sure the message compared below comes from this
    // call and not from an earlier refusal.
    quendral::set_error(REG_ERROR_NONE, "previous");
    EXPECT_EQ(reg_manifest_put(repo.c_str(), reference.c_str(), body.data(), body.size(), nullptr,
                               digest),
              -1)
        << body.substr(0, 200);
    EXPECT_EQ(reg_storage_last_error(), message) << body.substr(0, 200);
    EXPECT_STREQ(digest, "untouched");
    // This looks for the repository directory itself, so the helper suits only repositories into
    // which nothing has been pushed yet.
    EXPECT_FALSE(exists(at("repositories/" + repo))) << body.substr(0, 200);
  }

  std::string config_;
  std::string layer_;
};

TEST_F(ManifestPut, StoresTheBodyByteForByteWithItsLinks) {
  // The uneven spacing, the line breaks and the trailing newline would be lost if the body were
  // parsed and written out again. Since the digest is taken over the raw bytes, such a change
  // would also break the link between name and content.
  const std::string body = "{ \"schemaVersion\" : 2,\n  \"config\": {\"digest\": \"" + config_ +
                           "\"},\n  \"layers\": [ {\"digest\": \"" + layer_ + "\"} ] }\n";
  char digest[72];
  ASSERT_EQ(reg_manifest_put("library/app", "v1", body.data(), body.size(), nullptr, digest), 0)
      << reg_storage_last_error();
  // The expected digest is computed from the same bytes, independently of the one the call
  // returns, and then names the files to look for.
  const std::string expected = digest_of(body);
  EXPECT_EQ(digest, expected);
  EXPECT_EQ(read_text(body_file("library/app", expected)), body);
  EXPECT_EQ(read_text(ct_file("library/app", expected)), kDefaultType);
  EXPECT_EQ(read_text(rev_link("library/app", expected)), expected);
  EXPECT_EQ(read_text(tag_link("library/app", "v1")), expected);
  // The prefix "sha256:" takes 7 characters and the hexadecimal digest 64, which gives 71.
  EXPECT_EQ(expected.size(), 71u);
  // Pushing the same bytes again changes nothing.
  ASSERT_EQ(put("library/app", "v1", body), expected) << reg_storage_last_error();
  EXPECT_EQ(read_text(body_file("library/app", expected)), body);
}

TEST_F(ManifestPut, AcceptedForms) {
  // A second stored blob lets one body list two different layers, so that more than the first
  // layer is looked up.
  const std::string other = push_blob("other");
  const std::vector<std::string> bodies = {
      R"({"config":{"digest":")" + config_ + "\"}}",                  // no layers
      R"({"config":{"digest":")" + config_ + R"("},"layers":[]})",   // empty layers
      R"({"config":{"x":1,"digest":")" + config_ + R"("},"layers":[{"size":1,"digest":")" +
          layer_ + R"("},{"digest":")" + other + R"("}],"annotations":{"a":"b"}})",
      // The first of duplicate keys counts.
      R"({"config":{"digest":")" + config_ + R"("},"config":{"digest":"bad"}})",
      R"({"config":{"digest":")" + config_ + R"(","digest":"bad"}})",
      R"({"config":{"digest":")" + config_ + R"("},"layers":[],"layers":{}})",
  };
  // The bodies share one tag, which simply moves from one to the next because no protection rule
  // is set.
  for (const std::string& body : bodies)
    EXPECT_EQ(put("app", "t", body), digest_of(body)) << body << ": " << reg_storage_last_error();
}

TEST_F(ManifestPut, RefusedBodies) {
  // This digest is well formed but nothing is stored under it, which separates the BLOB_UNKNOWN
  // cases from those with a malformed digest.
  const std::string missing = digest_of("never pushed");
  std::string upper = config_;
  // Starting at 7 skips the "sha256:" prefix, so only the hexadecimal letters change case and the
  // refusal is due to them alone.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::string cfg = R"("config":{"digest":")" + config_ + "\"}";
  const char kNoConfig[] = "manifest missing valid config.digest";
  struct refused {
    std::string body;
    std::string message;
  };
  // Some rows hold two faults to fix the order of the checks. An unknown config is reported before
  // a malformed layer digest, and layers are taken one at a time: with an unknown layer 1 and a
  // malformed layer 2, the message names the unknown blob. Layer and entry numbers in messages
  // count from 0.
  const std::vector<refused> cases = {
      {"", "manifest JSON parse failed"},
      {"{} x", "manifest JSON parse failed"},
      {"{\"a\":1,}", "manifest JSON parse failed"},
      {"{'a':1}", "manifest JSON parse failed"},
      {"{\"a\":1} // c", "manifest JSON parse failed"},
      {"{\"a\":\"\xff\"}", "manifest JSON parse failed"},
      {"[1]", "manifest must be a JSON object"},
      {std::string(500000, '[') + std::string(500000, ']'), "manifest must be a JSON object"},
      {"\"text\"", "manifest must be a JSON object"},
      {" {} ", kNoConfig},
      {R"({"schemaVersion":2})", kNoConfig},
      {R"({"config":{}})", kNoConfig},
      {R"({"config":")" + config_ + "\"}", kNoConfig},
      {R"({"config":{"digest":")" + upper + "\"}}", kNoConfig},
      {R"({"config":{"digest":"sha512:)" + config_.substr(7) + "\"}}", kNoConfig},
      {R"({"config":{"digest":7}})", kNoConfig},
      {R"({"config":{"digest":")" + config_ + R"(\u0000"}})", kNoConfig},
      {R"({"config":{"Digest":")" + config_ + "\"}}", kNoConfig},
      {R"({"config":{"digest":"bad"},"config":{"digest":")" + config_ + "\"}}", kNoConfig},
      {R"({"config":{"digest":")" + missing + R"("},"layers":[{"digest":")" + missing + "1\"}]}",
       "BLOB_UNKNOWN: " + missing},
      {"{" + cfg + R"(,"layers":{}})", "manifest layers must be an array"},
      {"{" + cfg + R"(,"layers":null})", "manifest layers must be an array"},
      {"{" + cfg + R"(,"layers":[")" + layer_ + "\"]}", "manifest layer 0 missing valid digest"},
      {"{" + cfg + R"(,"layers":[{}]})", "manifest layer 0 missing valid digest"},
      {"{" + cfg + R"(,"layers":[{"digest":")" + layer_ + R"("},{"digest":"x"}]})",
       "manifest layer 1 missing valid digest"},
      {"{" + cfg + R"(,"layers":[{"digest":")" + layer_ + R"("},{"digest":")" + missing +
           R"("},{"digest":"x"}]})",
       "BLOB_UNKNOWN: " + missing},
      {R"({"manifests":{}})", "manifest \"manifests\" must be an array"},
      {R"({"manifests":[")" + config_ + "\"]}", "manifest index entry 0 missing valid digest"},
      // A child that is stored only as a blob is not a stored manifest.
      {R"({"manifests":[{"digest":")" + config_ + "\"}]}", "BLOB_UNKNOWN: " + config_},
  };
  // One repository name serves for the whole table because no row may create it; a single accepted
  // body would make the directory check fail for the rows after it.
  for (const auto& c : cases) expect_refused("app", "t", c.body, c.message);
}

TEST_F(ManifestPut, ArgumentChecksInOrder) {
  // The body is valid and its blobs are stored, so a failure in the table comes from the argument
  // under test. The last row alone passes a broken body, to show that the tag is judged before the
  // JSON.
  const std::string body = image_json(config_, {layer_});
  const char* b = body.data();
  char digest[72];
  expect_failures({
      {"NULL repository",
       [&] { return reg_manifest_put(nullptr, "t", b, body.size(), nullptr, digest); },
       "NULL argument"},
      {"NULL reference",
       [&] { return reg_manifest_put("app", nullptr, b, body.size(), nullptr, digest); },
       "NULL argument"},
      {"NULL body", [&] { return reg_manifest_put("app", "t", nullptr, 0, nullptr, digest); },
       "NULL argument"},
      {"NULL digest output",
       [&] { return reg_manifest_put("app", "t", b, body.size(), nullptr, nullptr); },
       "NULL argument"},
      {"empty repository",
       [&] { return reg_manifest_put("", "", b, body.size(), nullptr, digest); },
       "invalid repository name: "},
      {"bad repository",
       [&] { return reg_manifest_put("a..b", "t", b, body.size(), nullptr, digest); },
       "invalid repository name: a..b"},
      {"empty reference",
       [&] { return reg_manifest_put("app", "", b, body.size(), nullptr, digest); },
       "empty reference"},
      {"tag with a slash",
       [&] { return reg_manifest_put("app", "a/b", b, body.size(), nullptr, digest); },
       "invalid tag reference: app:a/b"},
      {"tag \".\"", [&] { return reg_manifest_put("app", ".", b, body.size(), nullptr, digest); },
       "invalid tag reference: app:."},
      {"tag \"..\"",
       [&] { return reg_manifest_put("app", "..", b, body.size(), nullptr, digest); },
       "invalid tag reference: app:.."},
      {"bad tag before a bad body",
       [&] { return reg_manifest_put("app", "..", "{", 1, nullptr, digest); },
       "invalid tag reference: app:.."},
  });
  // With the storage closed, the remaining order shows: null arguments are reported first, then
  // the missing initialization, and only after that would the bad name "a..b" be noticed.
  reg_storage_cleanup();
  EXPECT_EQ(reg_manifest_put("app", "t", b, body.size(), nullptr, nullptr), -1);
  EXPECT_STREQ(reg_storage_last_error(), "NULL argument");
  EXPECT_EQ(reg_manifest_put("a..b", "", b, body.size(), nullptr, digest), -1);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
  // None of the refused calls may have created a repository directory, not even an empty one.
  EXPECT_TRUE(std::filesystem::is_empty(at("repositories")));
}

TEST_F(ManifestPut, BodiesThatCouldNotComeBackWholeAreRefused) {
  const std::string fits = image_json(config_, {layer_});
  // JSON allows blanks after the closing brace, so padding brings a valid body to exactly
  // REG_MANIFEST_MAX bytes without changing its meaning.
  std::string largest = fits + std::string(REG_MANIFEST_MAX - fits.size(), ' ');
  EXPECT_EQ(put("app", "big", largest), digest_of(largest)) << reg_storage_last_error();
  // One more blank keeps the body valid JSON, so its length is the only reason left to refuse it.
  largest += ' ';
  expect_refused("other", "big", largest, "manifest too large");
  // These brackets are not valid JSON, yet the message is about size: the length is checked before
  // the body is parsed.
  expect_refused("other", "big", std::string(2 * REG_MANIFEST_MAX, '['), "manifest too large");
}

TEST_F(ManifestPut, ContentTypeChoice) {
  // A media type of 255 characters is the longest one taken from the body. The table also tries
  // 256, which falls back to the default type.
  const std::string long_type(255, 't');
  // The caller's argument wins unless it is null, empty or the default type; then a usable
  // "mediaType" string in the body decides, and failing that the default. So the default type
  // passed with an OCI body stores the OCI type, while "text/custom" stays whatever the body says.
  struct type_case {
    const char* argument;
    std::string media_member;  // the raw JSON of the "mediaType" member, or ""
    std::string stored;
  };
  const std::vector<type_case> cases = {
      {nullptr, "", kDefaultType},
      {"", "", kDefaultType},
      {nullptr, R"("mediaType":")" + std::string(kOciType) + "\",", kOciType},
      {"", R"("mediaType":")" + std::string(kOciType) + "\",", kOciType},
      {kDefaultType, R"("mediaType":")" + std::string(kOciType) + "\",", kOciType},
      {kDefaultType, "", kDefaultType},
      {"text/custom", R"("mediaType":")" + std::string(kOciType) + "\",", "text/custom"},
      {"text/custom", "", "text/custom"},
      {nullptr, R"("mediaType":"",)", kDefaultType},
      {nullptr, R"("mediaType":7,)", kDefaultType},
      {"text/custom", R"("mediaType":7,)", "text/custom"},
      {nullptr, "\"mediaType\":\"" + long_type + "\",", long_type},
      {nullptr, "\"mediaType\":\"" + long_type + "x\",", kDefaultType},
      {nullptr, R"("mediaType":"a\/b\u00e9",)", "a/b\xc3\xa9"},
      {nullptr, R"("mediaType":"a\u0000b",)", kDefaultType},
      {nullptr, R"("mediaType":"first","mediaType":"second",)", "first"},
      {nullptr, R"("mediaType":null,"mediaType":"second",)", kDefaultType},
  };
  // The counter goes into the body as member "n", which gives rows with the same media type
  // different digests. Each row then reads a content type file of its own and not one left by an
  // earlier row.
  int n = 0;
  for (const auto& c : cases) {
    const std::string body = "{" + c.media_member + R"("config":{"digest":")" + config_ +
                             R"("},"n":)" + std::to_string(n++) + "}";
    char digest[72];
    ASSERT_EQ(reg_manifest_put("app", "t", body.data(), body.size(), c.argument, digest), 0)
        << body << ": " << reg_storage_last_error();
    EXPECT_EQ(read_text(ct_file("app", digest)), c.stored) << body;
  }
}

TEST_F(ManifestPut, PushByDigestWritesNoTagAndUsesTheComputedDigest) {
  const std::string body = image_json(config_, {layer_});
  // The reference is in turn the right digest, a well-formed digest of other content, and a text
  // that only has the "sha256:" prefix. The prefix alone keeps the push from being treated as a
  // tag, and the manifest is stored under the digest of its body in each case.
  for (const std::string& reference :
       {digest_of(body), digest_of("something else"), std::string("sha256:not-a-digest")}) {
    EXPECT_EQ(put("app", reference, body), digest_of(body)) << reg_storage_last_error();
  }
  EXPECT_EQ(read_text(rev_link("app", digest_of(body))), digest_of(body));
  // Not even the tags directory may appear, since no push in this test named a tag.
  EXPECT_FALSE(exists(m("app", "tags")));
}

TEST_F(ManifestPut, IndexChildrenMayLiveInAnyRepository) {
  const std::string here = push_image("app", "one", "here");
  const std::string elsewhere = push_image("team/base", "base", "elsewhere");
  const std::string deep = push_image("a/b/c/d", "x", "deep");
  // The index goes to "app" although two of its children were pushed to other repositories, one of
  // them four levels deep.
  const std::string index = index_json({here, elsewhere, deep});
  EXPECT_EQ(put("app", "multi", index), digest_of(index)) << reg_storage_last_error();
  // An index, not an image: its "config" and "layers" are not looked at.
  const std::string mixed = R"({"manifests":[{"digest":")" + elsewhere +
                            R"("}],"config":{"digest":"bad"},"layers":7})";
  EXPECT_EQ(put("fresh", "m", mixed), digest_of(mixed)) << reg_storage_last_error();
  // An index of indexes.
  EXPECT_EQ(put("fresh", "nested", index_json({digest_of(index)})), digest_of(index_json({digest_of(index)})))
      << reg_storage_last_error();

  const std::string absent = digest_of("no such manifest");
  char digest[72];
  // The first child is stored and the second is not, so the call has to go on past a good entry,
  // and its message names the digest that is absent.
  const std::string bad = index_json({here, absent});
  EXPECT_EQ(reg_manifest_put("app", "bad", bad.data(), bad.size(), nullptr, digest), -1);
  EXPECT_EQ(reg_storage_last_error(), "BLOB_UNKNOWN: " + absent);
  // The second entry has no digest at all. Counting from 0, the message calls it entry 1.
  const std::string invalid = R"({"manifests":[{"digest":")" + here + R"("},{"mediaType":"x"}]})";
  EXPECT_EQ(reg_manifest_put("app", "bad", invalid.data(), invalid.size(), nullptr, digest), -1);
  EXPECT_STREQ(reg_storage_last_error(), "manifest index entry 1 missing valid digest");
  // Both failed pushes used the tag "bad", so a link here would mean that a tag was written before
  // the children were checked.
  EXPECT_FALSE(exists(tag_link("app", "bad")));
}

// An image index may list no manifests at all, and then names nothing that
// must be stored; its "config" is still not looked at.
TEST_F(ManifestPut, AnEmptyIndexIsStored) {
  const std::string empty =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[]})";
  const std::string with_config = R"({"manifests":[],"config":{"digest":"bad"}})";
  // The two bodies are also fetched back, which shows that an index without children can be read
  // as well as stored.
  for (const std::string& body : {empty, with_config}) {
    EXPECT_EQ(put("app", "empty", body), digest_of(body)) << reg_storage_last_error();
    char type[REG_MEDIA_TYPE_SIZE];
    char digest[REG_DIGEST_SIZE];
    const char* got = reg_manifest_get("app", "empty", type, digest);
    ASSERT_NE(got, nullptr) << reg_storage_last_error();
    EXPECT_EQ(got, body);
    EXPECT_EQ(digest, digest_of(body));
  }
}

TEST_F(ManifestPut, ATagMovesAndItsOldManifestStays) {
  // The two bodies differ, so the second push moves the tag to a new digest. The first manifest
  // keeps its body and revision link and only loses the tag.
  const std::string first = push_image("app", "latest", "first");
  const std::string second = push_image("app", "latest", "second");
  EXPECT_EQ(read_text(tag_link("app", "latest")), second);
  EXPECT_TRUE(exists(body_file("app", first)));
  EXPECT_EQ(read_text(rev_link("app", first)), first);
}

TEST_F(ManifestPut, ProtectedTagsAreCreatedAndRepushedButNeverMoved) {
  reg_tag_protection_set("latest");
  const std::string body = image("first");
  const std::string digest = put("app", "latest", body);
  ASSERT_EQ(digest, digest_of(body)) << reg_storage_last_error();
  // Pushing identical bytes leaves the tag on the same digest, so protection does not stand in the
  // way of a repeated push.
  EXPECT_EQ(put("app", "latest", body), digest) << reg_storage_last_error();

  const std::string moved = image("second");
  char out[72] = "untouched";
  EXPECT_EQ(reg_manifest_put("app", "latest", moved.data(), moved.size(), nullptr, out), -1);
  EXPECT_STREQ(reg_storage_last_error(), "TAG_IMMUTABLE: app:latest");
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(read_text(tag_link("app", "latest")), digest);
  // The refusal comes before the body is written; otherwise each rejected push would leave an
  // untagged manifest behind.
  EXPECT_FALSE(exists(body_file("app", digest_of(moved))));
  // Other tags, and other repositories' latest, are free.
  EXPECT_EQ(put("app", "stable", moved), digest_of(moved));
  // A push by digest touches no tag, so the refused body can still be stored in the same
  // repository.
  EXPECT_EQ(put("app", digest_of(moved), moved), digest_of(moved));

  // A link with a line break after the digest points elsewhere; one that is
  // no link at all may be overwritten.
  write_text(tag_link("app", "latest"), digest + "\n");
  // Even the body the tag was created with is refused now, because the link text with its line
  // break no longer equals the computed digest. The helper returns an empty string for a failed
  // push.
  EXPECT_EQ(put("app", "latest", body), "");
  EXPECT_STREQ(reg_storage_last_error(), "TAG_IMMUTABLE: app:latest");
  // Text that is not a digest protects nothing, so a different manifest may take over the tag.
  write_text(tag_link("app", "latest"), "garbage");
  EXPECT_EQ(put("app", "latest", moved), digest_of(moved)) << reg_storage_last_error();
  EXPECT_EQ(read_text(tag_link("app", "latest")), digest_of(moved));
}

TEST_F(ManifestPut, WriteFailuresStopAtTheFirstAndKeepWhatWasWritten) {
  const std::string body = image_json(config_, {layer_});
  const std::string digest = digest_of(body);
  const std::string hex = digest.substr(7);
  struct write_case {
    std::function<void()> setup;
    const char* message;
    std::function<void()> check;  // what was written before the failure
  };
  // The rows follow the order of the writes: manifests directory, body, content type, revision
  // link, tag link. A plain file stands where a directory is needed, or a directory where a file
  // is to be written, so that exactly that step fails. The checks then look at what the step
  // before it left behind.
  const std::vector<write_case> cases = {
      {[&] { write_text(at("repositories/app"), "file"); }, "mkdirs manifests dir failed", [] {}},
      {[&] { make_dirs(body_file("app", digest)); }, "write manifest body failed", [] {}},
      {[&] { make_dirs(ct_file("app", digest)); }, "write manifest ct failed",
       [&] { EXPECT_EQ(read_text(body_file("app", digest)), body); }},
      {[&] { write_text(m("app", "revisions"), "file"); }, "mkdirs revision dir failed",
       [&] { EXPECT_EQ(read_text(ct_file("app", digest)), kDefaultType); }},
      {[&] { make_dirs(rev_link("app", digest)); }, "write revision link failed", [] {}},
      {[&] { write_text(m("app", "tags"), "file"); }, "mkdirs tag dir failed",
       [&] { EXPECT_EQ(read_text(rev_link("app", digest)), digest); }},
      {[&] { make_dirs(tag_link("app", "t")); }, "write tag link failed",
       [&] {
         // Only the tag link is missing at this point, so the manifest can already be fetched by
         // its digest.
         char type[127], out[72];
         EXPECT_NE(reg_manifest_get("app", digest.c_str(), type, out), nullptr);
       }},
  };
  for (const auto& c : cases) {
    // Removing the whole repository clears the obstacle of the previous row. The config and layer
    // blobs lie outside it and stay available.
    std::filesystem::remove_all(at("repositories/app"));
    c.setup();
    char out[72] = "untouched";
    EXPECT_EQ(reg_manifest_put("app", "t", body.data(), body.size(), nullptr, out), -1);
    EXPECT_STREQ(reg_storage_last_error(), c.message);
    EXPECT_STREQ(out, "untouched");
    c.check();
  }
}

}  // namespace
