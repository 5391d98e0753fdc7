// The referrers of a subject within one repository: the manifests whose
// "subject" names the digest, as an image index of their descriptors,
// optionally only those of one artifact type.
#include <yyjson.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/manifest_walk.h"
#include "core/paths.h"
#include "core/validate.h"

namespace quendral {

namespace {

struct subject_referrer {
  // Full digest text made by link_text from the body's hex name; the sort key of the index.
  std::string digest;
  std::string media_type;
  std::string artifact_type;  // empty: none
  std::int64_t size = 0;
  // The manifest's string annotations, in their order.
  std::vector<std::pair<std::string, std::string>> annotations;
};

// The member's text, or an empty view when it is absent or not a string. yyjson accepts a null or
// non-object value here, so lookups can be nested without checks between them. The view points
// into the parsed document and must be copied before that is freed.
std::string_view string_member(yyjson_val* obj, const char* key) {
  yyjson_val* v = yyjson_obj_get(obj, key);
  if (!yyjson_is_str(v)) return {};
  return {yyjson_get_str(v), yyjson_get_len(v)};
}

// The media type the content-type file records, else the default.
std::string recorded_media_type(const char* repo_name, const std::string& hex) {
  path_buf ct;
  manifest_ct_path(repo_name, hex.c_str(), ct.data);
  char text[256];
  std::uint64_t len = 0;
  if (read_file(ct, text, sizeof text, &len) == 0) {
    std::string_view type(text, len);
    // For example "text/plain\r\n" loses its last two bytes and gives "text/plain"; a file of
    // nothing but line breaks ends up empty and falls through to the default.
    while (!type.empty() && (type.back() == '\n' || type.back() == '\r' || type.back() == ' '))
      type.remove_suffix(1);
    if (!type.empty()) return std::string(type);
  }
  return kDefaultMediaType;
}

// The descriptor of the manifest when its subject is the digest.
std::optional<subject_referrer> examine(const char* repo_name, const std::string& hex,
                                        std::string_view body, std::string_view subject) {
  json_doc doc = json_parse_strict(body);
  if (!doc) return std::nullopt;
  yyjson_val* root = yyjson_doc_get_root(doc.get());
  if (!yyjson_is_obj(root)) return std::nullopt;
  // A manifest with no subject, or one whose digest is not a string, gives an empty view here,
  // which never equals the digest the caller has already validated.
  if (string_member(yyjson_obj_get(root, "subject"), "digest") != subject) return std::nullopt;
  subject_referrer r;
  r.digest = link_text(hex).data;
  // The length of the stored bytes as read, not of any re-serialised JSON, so it agrees with what
  // the digest covers.
  r.size = static_cast<std::int64_t>(body.size());
  r.media_type = std::string(string_member(root, "mediaType"));
  if (r.media_type.empty()) r.media_type = recorded_media_type(repo_name, hex);
  // An image manifest without an artifact type is typed by its config.
  r.artifact_type = std::string(string_member(root, "artifactType"));
  // A missing config again yields an empty string, which leaves the descriptor without an
  // artifactType.
  if (r.artifact_type.empty())
    r.artifact_type = std::string(string_member(yyjson_obj_get(root, "config"), "mediaType"));
  yyjson_val* annotations = yyjson_obj_get(root, "annotations");
  if (yyjson_is_obj(annotations)) {
    std::size_t i, count;
    yyjson_val *key, *value;
    yyjson_obj_foreach(annotations, i, count, key, value) {
      // Values that are not strings are dropped one by one; the remaining annotations are kept.
      if (!yyjson_is_str(value)) continue;
      // Copied with explicit lengths, since the document is freed on return and a JSON string may
      // contain a NUL.
      r.annotations.emplace_back(std::string(yyjson_get_str(key), yyjson_get_len(key)),
                                 std::string(yyjson_get_str(value), yyjson_get_len(value)));
    }
  }
  return r;
}

void write_descriptor(json_writer& out, const subject_referrer& r) {
  out.raw("{\"mediaType\":").str(r.media_type);
  out.raw(",\"digest\":").str(r.digest);
  out.printf(",\"size\":%lld", static_cast<long long>(r.size));
  if (!r.artifact_type.empty()) out.raw(",\"artifactType\":").str(r.artifact_type);
  // Also empty when the manifest had annotations but none with a string value; the member is then
  // left out rather than written as {}.
  if (!r.annotations.empty()) {
    out.raw(",\"annotations\":{");
    for (std::size_t i = 0; i < r.annotations.size(); ++i) {
      out.comma_if(i > 0).str(r.annotations[i].first).raw(":").str(r.annotations[i].second);
    }
    out.raw("}");
  }
  out.raw("}");
}

// Reads every manifest body of the repository, keeps the matching descriptors in memory, then
// sorts and writes them. Whether the subject itself is stored is not checked: with no match the
// result is an index with an empty manifests array, whereas referrers_json reports an unknown
// subject as not found.
const char* manifest_referrers_json(const char* repo_name, const char* digest,
                                    const char* artifact_type) {
  if (repo_name == nullptr || digest == nullptr) {
    set_error(REG_ERROR_INVALID, "NULL argument");
    return nullptr;
  }
  if (!require_ready()) return nullptr;
  if (!repo_name_valid(repo_name)) {
    set_error(REG_ERROR_INVALID, "invalid repository name: %s", repo_name);
    return nullptr;
  }
  if (!digest_valid(digest)) {
    set_error(REG_ERROR_INVALID, "invalid digest");
    return nullptr;
  }
  // NULL and "" both mean no filter.
  std::string_view filter = artifact_type == nullptr ? "" : artifact_type;
  std::vector<subject_referrer> found;
  // A repository whose manifests cannot be listed has no referrers to show.
  for_each_manifest_body(repo_name, [&](const manifest_body& stored) {
    file_bytes body;
    // An unreadable body is skipped, so one bad file does not fail the whole listing.
    if (read_file_alloc(stored.path, body) != 0) return true;
    auto r = examine(repo_name, stored.hex, body.view(), digest);
    // The filter is compared exactly, after the fallback in examine, so a manifest without an
    // artifactType can match by the media type of its config.
    if (r && (filter.empty() || r->artifact_type == filter)) found.push_back(std::move(*r));
    return true;
  });
  // Makes the output independent of the order in which the manifests were met.
  std::sort(found.begin(), found.end(),
            [](const subject_referrer& a, const subject_referrer& b) { return a.digest < b.digest; });
  json_writer out;
  out.raw("{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.index.v1+json\","
          "\"manifests\":[");
  for (std::size_t i = 0; i < found.size(); ++i) write_descriptor(out.comma_if(i > 0), found[i]);
  out.raw("]}");
  // Overflow is checked once, after all the writes; a document that did not fit is reported as an
  // error, not returned cut short.
  if (!out.ok()) {
    set_error(REG_ERROR_TOO_LARGE, "referrers index does not fit the result buffer");
    return nullptr;
  }
  return out.data();
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_manifest_referrers_json(const char* repo_name, const char* digest,
                                                   const char* artifact_type) {
  return api_guard<const char*>(nullptr,
                                [&] { return manifest_referrers_json(repo_name, digest, artifact_type); });
}
