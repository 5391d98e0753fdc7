// The referrers of a subject within one repository, through the C interface:
// which manifests are listed, their descriptors, the artifact-type filter
// and the failures.
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "support/temp_store.h"

namespace {

using namespace quendral_test;

class SubjectReferrers : public store_test {
 protected:
  // The config blob goes in before the subject manifest that names it, and subject_ keeps the
  // digest the store returned for that manifest.
  void SetUp() override {
    store_test::SetUp();
    config_ = push_blob("{}");
    subject_ = put("app", "v1", R"({"schemaVersion":2,"config":{"digest":")" + config_ + R"("},"layers":[]})");
  }

  // Stores a manifest and returns its digest. The reference may be a tag or the body's own digest;
  // the latter stores it without a tag. The buffer holds "sha256:", 64 hex digits and the
  // terminator: 7 + 64 + 1 = 72. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  std::string put(const std::string& repo, const std::string& ref, const std::string& body) {
    char digest[72] = "";
    EXPECT_EQ(reg_manifest_put(repo.c_str(), ref.c_str(), body.data(), body.size(), nullptr, digest), 0)
        << reg_storage_last_error();
    return digest;
  }

  // An artifact manifest whose subject is subject_.
  std::string artifact(const std::string& type_member, const std::string& extra = "") {
    // type_member is spliced in ahead of "config", so it must be empty or end with a comma; extra
    // follows the subject and must be empty or begin with one. The size of 2 is that of the "{}"
    // config blob.
    return R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)" +
           type_member + R"("config":{"mediaType":"application/vnd.example.config","digest":")" +
           config_ + R"(","size":2},"layers":[],"subject":{"digest":")" + subject_ + R"("})" +
           extra + "}";
  }

  // Returns a copy, so results of successive calls do not depend on the library's buffer. A null
  // result is reported and becomes an empty string, since a std::string must not be built from
  // null.
  std::string referrers(const char* repo, const char* filter = nullptr) {
    const char* doc = reg_manifest_referrers_json(repo, subject_.c_str(), filter);
    EXPECT_NE(doc, nullptr) << reg_storage_last_error();
    return doc == nullptr ? "" : doc;
  }

  std::string config_;
  std::string subject_;
};

TEST_F(SubjectReferrers, ListsTheRepositorysManifestsThatNameTheSubject) {
  // Has one annotation with quotes to escape and one that is a number; the descriptor expected
  // below keeps the string and drops the number.
  const std::string signature = artifact(R"("artifactType":"application/vnd.example.sig",)",
                                         R"(,"annotations":{"org.example.k":"v \"q\"","n":1})");
  // Without an artifactType, the descriptor is expected to carry the config's media type instead.
  const std::string sbom = artifact("");
  // Both are stored by digest, so the listing has to find manifests that no tag names.
  const std::string sig_digest = put("app", digest_of(signature), signature);
  const std::string sbom_digest = put("app", digest_of(sbom), sbom);
  // Elsewhere in the store, and a manifest that only lists the subject as
  // a layer: neither is a referrer here.
  put("other", "x", signature);
  put("app", "layered", R"({"config":{"digest":")" + config_ + R"("},"layers":[{"digest":")" +
                            config_ + R"("}]})");

  std::string sig_desc = R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":")" +
                         sig_digest + R"(","size":)" + std::to_string(signature.size()) +
                         R"(,"artifactType":"application/vnd.example.sig","annotations":{"org.example.k":"v \"q\""}})";
  std::string sbom_desc = R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":")" +
                          sbom_digest + R"(","size":)" + std::to_string(sbom.size()) +
                          R"(,"artifactType":"application/vnd.example.config"})";
  const std::string head = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)";
  // Descriptors come in digest order, which depends on the hashes of the bodies, so the expected
  // order is worked out here.
  std::string both = sig_digest < sbom_digest ? sig_desc + "," + sbom_desc : sbom_desc + "," + sig_desc;
  EXPECT_EQ(referrers("app"), head + both + "]}");
  // An empty filter means the same as none. The filter also matches a type taken from the config,
  // and neither an unmatched filter nor an unknown repository is an error: both give an empty
  // index.
  EXPECT_EQ(referrers("app", ""), head + both + "]}");
  EXPECT_EQ(referrers("app", "application/vnd.example.sig"), head + sig_desc + "]}");
  EXPECT_EQ(referrers("app", "application/vnd.example.config"), head + sbom_desc + "]}");
  EXPECT_EQ(referrers("app", "application/vnd.example.none"), head + "]}");
  EXPECT_EQ(referrers("nothing/here"), head + "]}");
}

// The first case also has a malformed digest, yet expects "NULL argument": the null check comes
// first. The bad name is paired with a valid digest, so that its message can only be about the
// name. After clean-up, arguments that were acceptable before must fail too.
TEST_F(SubjectReferrers, Failures) {
  struct refused {
    const char* repo;
    const char* digest;
    const char* message;
  } cases[] = {
      {nullptr, "sha256:0", "NULL argument"},
      {"app", nullptr, "NULL argument"},
      {"Bad//Name", subject_.c_str(), "invalid repository name: Bad//Name"},
      {"app", "sha512:abc", "invalid digest"},
      {"app", "sha256:ABC", "invalid digest"},
  };
  for (const refused& c : cases) {
    EXPECT_EQ(reg_manifest_referrers_json(c.repo, c.digest, nullptr), nullptr) << c.message;
    EXPECT_STREQ(reg_storage_last_error(), c.message);
  }
  reg_storage_cleanup();
  EXPECT_EQ(reg_manifest_referrers_json("app", subject_.c_str(), nullptr), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
}

}  // namespace
