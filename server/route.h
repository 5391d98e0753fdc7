// Where a request goes: the endpoint its path names, with the repository
// name and the reference, digest or upload id in it.
#pragma once

#include <string>
#include <string_view>

namespace quendral::server {

enum class endpoint {
  none,            // not an endpoint of the protocol
  base,            // /v2/
  catalog,         // /v2/_catalog
  tags_list,       // /v2/NAME/tags/list
  manifest,        // /v2/NAME/manifests/REFERENCE
  blob,            // /v2/NAME/blobs/DIGEST
  upload_start,    // /v2/NAME/blobs/uploads/
  upload_session,  // /v2/NAME/blobs/uploads/ID
  referrers,       // /v2/NAME/referrers/DIGEST
  metrics,         // /metrics
  live,            // /livez
  ready,           // /readyz
};

struct route {
  endpoint kind = endpoint::none;
  std::string name;       // repository name, not yet checked against the grammar
  std::string reference;  // tag or digest, digest, or upload id
};

route parse_route(std::string_view path);

}  // namespace quendral::server
