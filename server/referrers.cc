// GET /v2/NAME/referrers/DIGEST: the manifests of the repository whose
// subject is the digest, as an image index, optionally of one artifact type.
#include "errors.h"
#include "handlers.h"
#include "store.h"

namespace quendral::server {

void get_referrers(exchange& ex) {
  const char* artifact_type = ex.query("artifactType");
  outcome<std::string> doc = store::referrers(ex.where.name, ex.where.reference, artifact_type);
  if (!doc) {
    ex.answer = doc.answer();
    return;
  }
  reply r(200);
  r.text("application/vnd.oci.image.index.v1+json", std::move(*doc));
  if (artifact_type != nullptr && artifact_type[0] != '\0')
    r.header("OCI-Filters-Applied", "artifactType");
  ex.answer = std::move(r);
}

}  // namespace quendral::server
