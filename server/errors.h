// The registry protocol's errors: codes with their statuses, the JSON body
// they travel in, and the one table that turns the library's messages into
// them.
#pragma once

#include <string>
#include <string_view>

#include "reply.h"

namespace quendral::server {

enum class error_code {
  blob_unknown,
  blob_upload_invalid,
  blob_upload_unknown,
  digest_invalid,
  manifest_blob_unknown,
  manifest_invalid,
  manifest_unknown,
  name_invalid,
  name_unknown,
  size_invalid,
  tag_invalid,
  unauthorized,
  denied,
  unsupported,
  toomanyrequests,
  unknown,  // a storage failure that no input explains
};

std::string_view code_name(error_code code);

// {"errors":[{"code":...,"message":...,"detail":...}]} with the status.
reply error_reply(unsigned status, error_code code, std::string_view detail = {});

// What the library's last message means for the request being answered.
// Some messages mean different things depending on the call that failed.
enum class library_call { blob, upload, manifest_get, manifest_put, manifest_delete, listing, referrers };

reply library_error(library_call call);
// The same, for a given message (the table itself, for tests).
reply library_error(library_call call, std::string_view message);

}  // namespace quendral::server
