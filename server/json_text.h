// JSON strings for the documents the server writes itself.
#pragma once

#include <string>
#include <string_view>

namespace quendral::server {

// Appends text as a quoted JSON string (RFC 8259 escapes).
void append_json_string(std::string& out, std::string_view text);

}  // namespace quendral::server
