/*
 * Builds the registry's JSON error answers. A code picks its name and default message from one
 * table, and the shorter error_reply passes that message to the longer one, which writes the body.
 * Every answer holds exactly one error.
 */
#include "errors.h"

#include <array>

#include "json_text.h"

namespace quendral::server {

namespace {

struct code_info {
  std::string_view name;
  std::string_view message;
};

// The enumerator's value is the index, so the rows must keep the order of error_code: blob_unknown
// is 0 and unknown is 15. A new code needs a row at the same place and a larger array size.
constexpr std::array<code_info, 16> kCodes = {{
    {"BLOB_UNKNOWN", "blob unknown to registry"},
    {"BLOB_UPLOAD_INVALID", "blob upload invalid"},
    {"BLOB_UPLOAD_UNKNOWN", "blob upload unknown to registry"},
    {"DIGEST_INVALID", "provided digest did not match uploaded content"},
    {"MANIFEST_BLOB_UNKNOWN", "manifest references a manifest or blob unknown to registry"},
    {"MANIFEST_INVALID", "manifest invalid"},
    {"MANIFEST_UNKNOWN", "manifest unknown to registry"},
    {"NAME_INVALID", "invalid repository name"},
    {"NAME_UNKNOWN", "repository name not known to registry"},
    {"SIZE_INVALID", "provided length did not match content length"},
    {"TAG_INVALID", "manifest tag did not match URI"},
    {"UNAUTHORIZED", "authentication required"},
    {"DENIED", "requested access to the resource is denied"},
    {"UNSUPPORTED", "the operation is unsupported"},
    {"TOOMANYREQUESTS", "too many requests"},
    {"UNKNOWN", "unknown error"},
}};

}  // namespace

std::string_view code_name(error_code code) { return kCodes[static_cast<int>(code)].name; }

reply error_reply(unsigned status, error_code code, std::string_view detail) {
  return error_reply(status, code, detail, kCodes[static_cast<int>(code)].message);
}

reply error_reply(unsigned status, error_code code, std::string_view detail,
                  std::string_view message) {
  const code_info& info = kCodes[static_cast<int>(code)];
  std::string body = "{\"errors\":[{\"code\":\"";
  // The name goes in unescaped, since the table holds only capitals and underscores; the two texts
  // may hold quotes and need escaping.
  body += info.name;
  body += "\",\"message\":";
  append_json_string(body, message);
  body += ",\"detail\":";
  append_json_string(body, detail);
  body += "}]}";
  reply r(status);
  r.text("application/json", std::move(body));
  return r;
}

}  // namespace quendral::server
