// The listings and queries over a store filled through its own writes.
#include <string>

#include <quendral/reg_storage.h>

#include "quendral_version.h"
#include "support/json_doc.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

class QueryPushed : public store_test {
 protected:
  // Pushes without a content type, so the media types expected below come from the mediaType in
  // each body.
  std::string put(const char* repo, const char* tag, const std::string& body) {
    // Room for "sha256:", 64 hex digits and the terminating NUL: 7 + 64 + 1 = 72.
    char digest[72] = "";
    EXPECT_EQ(reg_manifest_put(repo, tag, body.data(), body.size(), nullptr, digest), 0)
        << reg_storage_last_error();
    return digest;
  }
};

TEST_F(QueryPushed, AnImageAndAnIndexOverIt) {
  // The length is repeated by hand in the image's config size and in the blob_bytes total; a
  // change here must be made in both.
  const std::string config_body = R"({"architecture":"amd64","os":"linux"})";  // 37 bytes
  const std::string config = push_blob(config_body);
  const std::string layer = push_blob(std::string(3000, 'L'));
  const std::string image =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
      R"("config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":")" +
      config +
      R"(","size":37},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar",)"
      R"("digest":")" +
      layer + R"(","size":3000}]})";
  const std::string image_digest = put("library/app", "v1", image);
  // The same body has the same digest, so this adds a second tag to one manifest.
  put("library/app", "latest", image);
  const std::string index =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json",)"
      R"("manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":")" +
      image_digest + R"(","size":)" + std::to_string(image.size()) + "}]}";
  // The index lives in another repository than the image it lists, so the referrers query has to
  // look across repositories.
  const std::string index_digest = put("other/app", "multi", index);

  // Two tags name the image, so it carries no annotation.
  expect_document(reg_referrers_json(config.c_str()),
                  (R"({"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)"
                   R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":")" +
                   image_digest + R"(","size":)" + std::to_string(image.size()) + "}]}")
                      .c_str());
  // One tag names the index, so its descriptor carries that tag as an annotation.
  expect_document(reg_referrers_json(image_digest.c_str()),
                  (R"({"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)"
                   R"({"mediaType":"application/vnd.oci.image.index.v1+json","digest":")" +
                   index_digest + R"(","size":)" + std::to_string(index.size()) +
                   R"(,"annotations":{"org.opencontainers.image.ref.name":"multi"}}]})")
                      .c_str());
  expect_document(reg_catalog_json(0, nullptr), R"({"repositories":["library/app","other/app"]})");
  expect_document(reg_tags_list_json("library/app"),
                  R"({"name":"library/app","tags":["latest","v1"]})");
  // The three tags are v1, latest and multi. The two blobs are the config and the layer, 37 + 3000
  // = 3037 bytes; the manifests are not counted among them.
  expect_document(reg_storage_get_stats_json(),
                  R"({"version":")" QUENDRAL_VERSION R"(","repositories":2,"tags":3,"blobs":2,"blob_bytes":3037,)"
                  R"("active_uploads":0,"upload_bytes":0})");
}

}  // namespace
