// GET /v2/NAME/referrers/DIGEST: the manifests of the repository whose
// subject is the digest, as an image index, optionally of one artifact type.
#include <quendral/reg_storage.h>

#include "errors.h"
#include "handlers.h"
#include "name_checks.h"

namespace quendral::server {

void get_referrers(exchange& ex) {
  if (!checked_name_and_digest(ex)) return;
  const char* artifact_type = ex.query("artifactType");
  const char* doc = reg_manifest_referrers_json(ex.where.name.c_str(), ex.where.reference.c_str(),
                                                artifact_type);
  if (doc == nullptr) {
    ex.answer = library_error(library_call::referrers);
    return;
  }
  reply r(200);
  r.text("application/vnd.oci.image.index.v1+json", doc);
  if (artifact_type != nullptr && artifact_type[0] != '\0')
    r.header("OCI-Filters-Applied", "artifactType");
  ex.answer = std::move(r);
}

}  // namespace quendral::server
