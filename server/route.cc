/*
 * Splits a path at its slashes and recognises the endpoint by the words at its end, because a
 * repository name may itself contain slashes. Fixed paths are compared first; for the rest, the
 * name is whatever stands before the endpoint's words. A path that fits no form comes back with
 * kind none.
 */
#include "route.h"

#include <vector>

namespace quendral::server {

namespace {

// Empty parts are kept: a/blobs/uploads/ gives a, blobs, uploads and an empty string, by which
// parse_route tells a new upload from a session.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string name;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) name += '/';
    name += parts[i];
  }
  return name;
}

}  // namespace

route parse_route(std::string_view path) {
  route r;
  if (path == "/v2/" || path == "/v2") {
    r.kind = endpoint::base;
    return r;
  }
  if (path == "/metrics") {
    r.kind = endpoint::metrics;
    return r;
  }
  if (path == "/livez" || path == "/readyz") {
    r.kind = path == "/livez" ? endpoint::live : endpoint::ready;
    return r;
  }
  if (!path.starts_with("/v2/")) return r;
  if (path == "/v2/_catalog") {
    r.kind = endpoint::catalog;
    return r;
  }
  std::vector<std::string_view> p = split_path(path.substr(4));
  const std::size_t n = p.size();
  // The name takes every component before the endpoint's own; the longest
  // endpoint form is tried first.
  auto name_before = [&](std::size_t count) {
    r.name = join(p, 0, n - count);
    return n > count;
  };
  // For team/app/blobs/uploads/7 n is 5, so parts 0 and 1 are joined into the name team/app and
  // the reference is 7.
  if (n >= 4 && p[n - 3] == "blobs" && p[n - 2] == "uploads" && name_before(3)) {
    r.kind = p[n - 1].empty() ? endpoint::upload_start : endpoint::upload_session;
    r.reference = p[n - 1];
  } else if (n >= 3 && p[n - 2] == "blobs" && p[n - 1] == "uploads" && name_before(2)) {
    // This form has to come before the blob one, which would read a/blobs/uploads as a blob with
    // the digest "uploads".
    r.kind = endpoint::upload_start;
  } else if (n >= 3 && p[n - 2] == "tags" && p[n - 1] == "list" && name_before(2)) {
    r.kind = endpoint::tags_list;
  } else if (n >= 3 && p[n - 2] == "manifests" && name_before(2)) {
    r.kind = endpoint::manifest;
    r.reference = p[n - 1];
  } else if (n >= 3 && p[n - 2] == "blobs" && name_before(2)) {
    r.kind = endpoint::blob;
    r.reference = p[n - 1];
  } else if (n >= 3 && p[n - 2] == "referrers" && name_before(2)) {
    r.kind = endpoint::referrers;
    r.reference = p[n - 1];
  } else {
    r.name.clear();
  }
  return r;
}

}  // namespace quendral::server
