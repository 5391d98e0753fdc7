// Layers that may not be distributed are never pushed: a manifest naming
// them is stored without them, while every other layer must be.
#include <string>

#include <quendral/reg_storage.h>

#include "support/temp_store.h"

namespace {

using namespace quendral_test;

// Builds manifests with a single layer whose media type and digest the test picks, so that one
// layer decides whether the push succeeds.
class ForeignLayers : public store_test {
 protected:
  int put(const std::string& body) {
    // Holds "sha256:", 64 hex digits and the terminating NUL: 7 + 64 + 1 = 72.
    char digest[72];
    return reg_manifest_put("win/app", "v1", body.data(), body.size(), nullptr, digest);
  }
  // Pushes the config blob while building the text, so a refusal cannot be blamed on the config.
  std::string manifest_with_layer(const std::string& media_type, const std::string& digest) {
    return R"({"schemaVersion":2,"config":{"digest":")" + push_blob("config") +
           R"("},"layers":[{"mediaType":")" + media_type + R"(","digest":")" + digest + R"("}]})";
  }
};

TEST_F(ForeignLayers, NonDistributableLayersNeedNotBeStored) {
  // The digest is well formed, but no blob with this content is ever pushed.
  const std::string missing = digest_of("a foreign base layer");
  for (const char* type : {"application/vnd.oci.image.layer.nondistributable.v1.tar+gzip",
                           "application/vnd.oci.image.layer.nondistributable.v1.tar",
                           "application/vnd.docker.image.rootfs.foreign.diff.tar.gzip"}) {
    EXPECT_EQ(put(manifest_with_layer(type, missing)), 0) << type << ": " << reg_storage_last_error();
  }
}

TEST_F(ForeignLayers, EveryOtherLayerAndCheckStays) {
  const std::string missing = digest_of("not pushed");
  // The second case differs from an exempt type only by the missing ".gzip", so types are matched
  // exactly. The third shows that an exempt layer still needs a valid digest; the message counts
  // layers from 0.
  struct refused {
    std::string body;
    std::string message;
  } cases[] = {
      {manifest_with_layer("application/vnd.oci.image.layer.v1.tar+gzip", missing),
       "BLOB_UNKNOWN: " + missing},
      {manifest_with_layer("application/vnd.docker.image.rootfs.foreign.diff.tar", missing),
       "BLOB_UNKNOWN: " + missing},
      {manifest_with_layer("application/vnd.oci.image.layer.nondistributable.v1.tar", "sha256:bad"),
       "manifest layer 0 missing valid digest"},
      // The config is checked whatever its media type.
      {R"({"config":{"mediaType":"application/vnd.oci.image.layer.nondistributable.v1.tar","digest":")" +
           missing + R"("},"layers":[]})",
       "BLOB_UNKNOWN: " + missing},
  };
  for (const refused& c : cases) {
    EXPECT_EQ(put(c.body), -1) << c.body;
    EXPECT_EQ(reg_storage_last_error(), c.message) << c.body;
  }
}

}  // namespace
