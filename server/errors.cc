#include "errors.h"

#include <quendral/reg_storage.h>

#include <array>
#include <optional>

#include "json_text.h"

namespace quendral::server {

namespace {

struct code_info {
  std::string_view name;
  std::string_view message;
};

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

// One row: a message beginning, optionally only for one call, and what it
// becomes. The first matching row decides; the last row catches the rest.
struct row {
  std::string_view prefix;
  std::optional<library_call> only;
  unsigned status;
  error_code code;
};

constexpr row kTable[] = {
    {"TAG_IMMUTABLE: ", std::nullopt, 409, error_code::denied},
    {"blob in use: ", std::nullopt, 409, error_code::denied},
    {"garbage collection already running", std::nullopt, 409, error_code::denied},
    {"BLOB_UNKNOWN: ", library_call::manifest_put, 400, error_code::manifest_blob_unknown},
    {"BLOB_UNKNOWN: ", std::nullopt, 404, error_code::blob_unknown},
    {"invalid digest", std::nullopt, 400, error_code::digest_invalid},
    {"invalid expected digest", std::nullopt, 400, error_code::digest_invalid},
    {"digest mismatch", std::nullopt, 400, error_code::digest_invalid},
    {"blob not found", std::nullopt, 404, error_code::blob_unknown},
    {"invalid upload uuid", std::nullopt, 404, error_code::blob_upload_unknown},
    {"upload not found", std::nullopt, 404, error_code::blob_upload_unknown},
    {"invalid repository name", std::nullopt, 400, error_code::name_invalid},
    {"repository not found", std::nullopt, 404, error_code::name_unknown},
    {"invalid tag reference", std::nullopt, 400, error_code::tag_invalid},
    {"empty reference", std::nullopt, 400, error_code::tag_invalid},
    {"tag not found", std::nullopt, 404, error_code::manifest_unknown},
    {"manifest not found", std::nullopt, 404, error_code::manifest_unknown},
    {"manifest body not found", std::nullopt, 404, error_code::manifest_unknown},
    {"manifest too large", std::nullopt, 413, error_code::size_invalid},
    {"manifest ", library_call::manifest_put, 400, error_code::manifest_invalid},
    {"out of memory", std::nullopt, 503, error_code::toomanyrequests},
    {"", std::nullopt, 500, error_code::unknown},
};

}  // namespace

std::string_view code_name(error_code code) { return kCodes[static_cast<int>(code)].name; }

reply error_reply(unsigned status, error_code code, std::string_view detail) {
  const code_info& info = kCodes[static_cast<int>(code)];
  std::string body = "{\"errors\":[{\"code\":\"";
  body += info.name;
  body += "\",\"message\":";
  append_json_string(body, info.message);
  body += ",\"detail\":";
  append_json_string(body, detail);
  body += "}]}";
  reply r(status);
  r.text("application/json", std::move(body));
  return r;
}

reply library_error(library_call call, std::string_view message) {
  for (const row& r : kTable) {
    if (r.only && *r.only != call) continue;
    if (message.starts_with(r.prefix)) return error_reply(r.status, r.code, message);
  }
  return error_reply(500, error_code::unknown, message);
}

reply library_error(library_call call) { return library_error(call, reg_storage_last_error()); }

}  // namespace quendral::server
