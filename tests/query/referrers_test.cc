/*
 * Checks the index of manifests that refer to a given digest. The fixture stores one subject
 * manifest; the tests add bodies that name its digest in different places, compute the expected
 * index with index_of, and compare the whole document. They cover which mentions count as
 * references, where the media type and the tag annotation come from, the order of the entries, and
 * the failures, which must leave the previous document in the shared result buffer.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "core/repos.h"
#include "support/json_doc.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

const char kEmptyIndex[] =
    R"({"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[]})";
const char kImage[] = "application/vnd.oci.image.manifest.v1+json";
// The type expected when neither the body nor the content-type file supplies one.
const char kDefaultType[] = "application/vnd.docker.distribution.manifest.v2+json";

// One expected entry of the index; size is the length of the manifest body in bytes.
struct descriptor {
  std::string media_type;  // as written, escaped
  std::string hex;
  std::size_t size;
  std::string tag;  // "" for no annotation
};

// The index the descriptors make, in digest order.
std::string index_of(std::vector<descriptor> ds) {
  // Digests follow from the bodies, so callers list entries in any order and the sort brings them
  // into the order of the document.
  std::sort(ds.begin(), ds.end(), [](const auto& a, const auto& b) { return a.hex < b.hex; });
  std::string out = R"({"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)";
  for (const descriptor& d : ds) {
    // The text ends in "[" before the first entry and in "}" after each one, so the comma goes
    // between entries.
    if (out.back() == '}') out += ",";
    out += R"({"mediaType":")" + d.media_type + R"(","digest":"sha256:)" + d.hex + R"(","size":)" +
           std::to_string(d.size);
    if (!d.tag.empty())
      out += R"(,"annotations":{"org.opencontainers.image.ref.name":")" + d.tag + "\"}";
    out += "}";
  }
  return out + "]}";
}

// The subject is stored in the repository "base". Its own config names a digest of 64 c's, so it
// does not refer to itself.
class QueryReferrers : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    subject_body_ = std::string(R"({"schemaVersion":2,"mediaType":")") + kImage +
                    R"(","config":{"digest":"sha256:)" + std::string(64, 'c') +
                    R"("},"layers":[]})";
    subject_hex_ = tree.manifest("base", subject_body_, kImage);
    // The tree builders work with bare hex digits, while the library call takes the digest with
    // its prefix.
    subject_ = "sha256:" + subject_hex_;
  }
  // The quotes are included, so the result can be put into a body as a complete JSON string.
  std::string ref(const std::string& hex) const { return "\"sha256:" + hex + "\""; }

  std::string subject_body_, subject_hex_, subject_;
};

TEST_F(QueryReferrers, FindsReferrersThroughConfigLayersAndIndexEntries) {
  const std::string s = ref(subject_hex_);
  // The body's mediaType wins over the content type stored beside it.
  const std::string by_config = std::string(R"({"mediaType":")") + kImage +
                                R"(","config":{"mediaType":"x","digest":)" + s +
                                R"(,"size":1},"layers":[]})";
  // A config that is a string is passed over, and the match is found in the second layer.
  const std::string by_layer = R"({"config":"not an object","layers":[{"digest":)" +
                               ref(std::string(64, '1')) + R"(},{"digest":)" + s + "}]}";
  // A mediaType that is not a string counts as absent. With no content-type file either, the
  // default type is expected.
  const std::string by_index = R"({"mediaType":5,"manifests":[{"digest":)" + s + "}]}";
  // The 7 is an array element that is not an object; it must be skipped without ending the search.
  const std::string long_ct = R"({"layers":[7,{"digest":)" + s + "}]}";
  const std::string hex_config = tree.manifest("sig", by_config, "ignored/when-the-body-has-one");
  const std::string hex_layer =
      tree.manifest("nested/a/b", by_layer, "application/vnd.custom+json\r\n \n");
  const std::string hex_index = tree.manifest("base", by_index);
  // 100 characters of two bytes each make 200 bytes. The type is cut to at most 159 bytes, which
  // would split the 80th character, so 79 characters, 158 bytes, are expected.
  std::string e_acute;
  for (int i = 0; i < 100; ++i) e_acute += "\xc3\xa9";
  const std::string hex_long = tree.manifest("nested/a/b", long_ct, e_acute.c_str());

  std::string upper = subject_hex_;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Bodies that contain the digest without referring to the subject: upper-case digits, no prefix,
  // a character too many, the digest under annotations or subject, layers that are bare strings,
  // an array as the root, and JSON that breaks off.
  for (const std::string& body :
       {R"({"config":{"digest":"sha256:)" + upper + "\"}}",
        R"({"config":{"digest":")" + subject_hex_ + "\"}}",
        R"({"config":{"digest":"sha256:)" + subject_hex_ + "x\"}}",
        R"({"annotations":{"x":)" + s + "}}", R"({"subject":{"digest":)" + s + "}}",
        R"({"layers":[)" + s + "]}", "[" + s + "]", R"({"config":{"digest":)" + s})
    tree.manifest("noise", body);
  // Only files named by 64 hex digits are manifests.
  write_text(tree.manifests_dir("noise") + "/" + hex_of("x") + ".bak", by_index + " ");
  // A directory does not count as a manifest even when its name is 64 hex digits.
  make_dirs(tree.manifests_dir("noise") + "/" + hex_of("a directory"));

  tree.tag("sig", "sig-tag", hex_config);
  tree.tag("nested/a/b", "v1", hex_layer);  // two tags name it: no annotation
  // This tag is in another repository than the manifest, yet it counts as the second tag naming
  // the digest.
  tree.tag("base", "v1", hex_layer);
  // A newline at the end of the link is accepted, so this tag appears as the annotation.
  tree.tag_link("base", "latest", "sha256:" + hex_index + "\n");
  // The algorithm name in capitals makes the link invalid, so the manifest it points to is
  // expected without an annotation.
  tree.tag_link("base", "bad-link", "SHA256:" + hex_long);
  tree.tag("base", "subject", subject_hex_);

  // An error left from before shows, through the last check, that a successful call clears it.
  quendral::set_error(REG_ERROR_NONE, "previous");
  const char* doc = reg_referrers_json(subject_.c_str());
  ASSERT_NE(doc, nullptr) << reg_storage_last_error();
  expect_document(doc, index_of({{kImage, hex_config, by_config.size(), "sig-tag"},
                                 {"application/vnd.custom+json", hex_layer, by_layer.size(), ""},
                                 {kDefaultType, hex_index, by_index.size(), "latest"},
                                 {e_acute.substr(0, 158), hex_long, long_ct.size(), ""}})
                           .c_str());
  EXPECT_STREQ(reg_storage_last_error(), "");
}

// The media type of each referrer is the one a fetch of it reports, when a
// push stored it: a body type holding a NUL is not stored (the content-type
// file then decides), and a content-type file is read up to a NUL.
TEST_F(QueryReferrers, MediaTypesAgreeWithTheManifestRead) {
  using namespace std::string_literals;
  // The tail shared by the bodies; each case supplies the opening brace and the members before it.
  const std::string index = R"("manifests":[{"digest":)" + ref(subject_hex_) + "}]}";
  struct {
    std::string body;
    const char* content_type;  // of the push
    std::string ct_file;       // written over the content-type file unless empty
    std::string expected;
  } cases[] = {
      {R"({"mediaType":"a/b\u0000junk",)" + index, nullptr, "", kDefaultType},
      {R"({"mediaType":"a/b\u0000junk","n":1,)" + index, "c/d", "", "c/d"},
      {R"({"n":2,)" + index, nullptr, "e/f\0junk"s, "e/f"},
      {R"({"n":3,)" + index, nullptr, "\0junk"s, kDefaultType},
  };
  std::vector<descriptor> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    char digest[72];
    // Every push uses the same tag, which moves along and ends on the last manifest.
    ASSERT_EQ(reg_manifest_put("app", "tag", c.body.data(), c.body.size(), c.content_type, digest), 0)
        << reg_storage_last_error();
    // Skips the seven characters of "sha256:".
    const std::string hex = digest + 7;
    if (!c.ct_file.empty()) write_text(tree.ct_path("app", hex), c.ct_file);
    char fetched_type[256];
    char fetched_digest[72];
    // The fetch is compared with the same expected type as the index below, which ties the two
    // answers together.
    ASSERT_NE(reg_manifest_get("app", digest, fetched_type, fetched_digest), nullptr);
    EXPECT_EQ(fetched_type, c.expected);
    expected.push_back({c.expected, hex, c.body.size(), ""});
  }
  // The last case is the one the tag still names; the others are expected without an annotation.
  expected.back().tag = "tag";
  expect_document(reg_referrers_json(subject_.c_str()), index_of(expected).c_str());
}

TEST_F(QueryReferrers, AStoredBlobWithoutReferrers) {
  // The subject may be a plain blob: being stored is enough to get an empty index instead of an
  // error.
  const std::string blob = push_blob("just a blob");
  quendral::set_error(REG_ERROR_NONE, "previous");
  expect_document(reg_referrers_json(blob.c_str()), kEmptyIndex);
  EXPECT_STREQ(reg_storage_last_error(), "");
  // The subject's own body is no referrer of it.
  expect_document(reg_referrers_json(subject_.c_str()), kEmptyIndex);
}

TEST_F(QueryReferrers, AManifestStoredTwiceIsListedOnceFromTheFirstRepository) {
  const std::string body = R"({"config":{"digest":)" + ref(subject_hex_) + "}}";
  const std::string hex = tree.manifest("one", body, "type/one");
  tree.manifest("two", body, "type/two");
  std::string first;
  // The order of the repositories is taken from the library, not assumed: whichever of the two
  // comes first decides the expected type.
  for (const std::string& repo : quendral::collect_repos())
    if (first.empty() && (repo == "one" || repo == "two")) first = repo;
  expect_document(reg_referrers_json(subject_.c_str()),
                  index_of({{"type/" + first, hex, body.size(), ""}}).c_str());
}

TEST_F(QueryReferrers, ADigestSpelledWithEscapesStillRefers) {
  // Neither the subject's digits nor the key "config" appear literally.
  char escaped_first[8];
  std::snprintf(escaped_first, sizeof escaped_first, "\\u%04x", subject_hex_[0]);
  const std::string body = R"({"\u0063onfig":{"digest":"sha256:)" + std::string(escaped_first) +
                           subject_hex_.substr(1) + "\"}}";
  const std::string hex = tree.manifest("esc", body, "type/esc");
  expect_document(reg_referrers_json(subject_.c_str()),
                  index_of({{"type/esc", hex, body.size(), ""}}).c_str());
}

TEST_F(QueryReferrers, Refusals) {
  const std::string before = reg_referrers_json(subject_.c_str());
  std::string upper = subject_;
  // Starts after "sha256:", so the prefix stays valid and the digits alone are in upper case.
  for (std::size_t i = 7; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  struct refusal {
    const char* digest;
    const char* message;
  };
  const std::string absent = digest_of("nothing stored");
  const std::string bare = subject_.substr(7);
  // A refusal returns NULL, sets its message and leaves the last good document in the buffer.
  auto check = [&](const refusal& r) {
    SCOPED_TRACE(r.digest ? r.digest : "NULL");
    EXPECT_EQ(reg_referrers_json(r.digest), nullptr);
    EXPECT_STREQ(reg_storage_last_error(), r.message);
    EXPECT_EQ(quendral::s_result, before);
  };
  for (const refusal& r : {refusal{nullptr, "digest is NULL"},
                           {upper.c_str(), "invalid digest"},
                           {bare.c_str(), "invalid digest"},
                           {"sha256:", "invalid digest"},
                           {absent.c_str(), "manifest not found"}})
    check(r);
  // With the store closed, a NULL digest is still reported first, but a malformed one is not:
  // "nonsense" gets the message about initialisation.
  reg_storage_cleanup();
  for (const refusal& r : {refusal{nullptr, "digest is NULL"},
                           {subject_.c_str(), kNotInitialized},
                           {"nonsense", kNotInitialized}})
    check(r);
}

TEST_F(QueryReferrers, AnUnreadableSubjectBodyIsStillFound) {
  const std::string hex = hex_of("a body that cannot be read");
  // A link to a missing target puts an entry under the digest's name that cannot be opened. The
  // subject must count as present all the same.
  ASSERT_EQ(::symlink("nowhere", tree.body_path("base", hex).c_str()), 0);
  expect_document(reg_referrers_json(("sha256:" + hex).c_str()), kEmptyIndex);
}

TEST_F(QueryReferrers, EveryReferrerIsListed) {
  std::vector<std::string> expected;
  // The number n makes each body, and so each digest, different.
  for (int i = 0; i < 4200; ++i)
    expected.push_back("sha256:" +
                       tree.manifest("many", R"({"config":{"digest":)" + ref(subject_hex_) +
                                                "},\"n\":" + std::to_string(i) + "}"));
  std::sort(expected.begin(), expected.end());
  json_doc doc = parse_json(reg_referrers_json(subject_.c_str()));
  ASSERT_TRUE(doc.valid());
  yyjson_val* list = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "manifests");
  std::vector<std::string> digests;
  std::size_t idx, max;
  yyjson_val* item;
  yyjson_arr_foreach(list, idx, max, item) {
    digests.push_back(yyjson_get_str(yyjson_obj_get(item, "digest")));
  }
  // Comparing the full lists catches a missing entry, a repeated one and a wrong order alike.
  EXPECT_EQ(digests, expected);
}

TEST_F(QueryReferrers, AnIndexThatDoesNotFitFails) {
  // Media types and tags that escape to six times their length.
  const std::string media_type(159, '\x01');
  // Each entry needs 6 * 159 = 954 bytes for its type and 4 + 6 * 240 = 1444 for its tag, so 2000
  // entries take about 4.8 million bytes before the rest of the JSON.
  for (int i = 0; i < 2000; ++i) {
    const std::string hex = tree.manifest(
        "big", R"({"config":{"digest":)" + ref(subject_hex_) + "},\"n\":" + std::to_string(i) + "}",
        media_type.c_str());
    // One tag for each manifest, so that each entry carries the long annotation.
    tree.tag("big", std::to_string(1000 + i) + std::string(240, '\x01'), hex);
  }
  // The document comes from a different call, so a partly written index could not be mistaken for
  // it.
  const std::string before = reg_catalog_json(0, nullptr);
  EXPECT_EQ(reg_referrers_json(subject_.c_str()), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "referrers index does not fit the result buffer");
  EXPECT_EQ(quendral::s_result, before);
}

}  // namespace
