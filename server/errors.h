// The registry protocol's errors: the codes and the JSON body they travel
// in. How the store's failures become them is the store's (store.h).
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
// The same with a message of its own in place of the code's: the text that
// clients show.
reply error_reply(unsigned status, error_code code, std::string_view detail,
                  std::string_view message);

}  // namespace quendral::server
