// What a command writes on stdout.
#pragma once

#include <string_view>

namespace quendral::cli {

// A JSON document and a line feed: compact as given, or indented.
void print_document(std::string_view json, bool pretty);
// Bytes exactly as given.
void print_raw(std::string_view bytes);
// One line of text.
void print_line(std::string_view text);

}  // namespace quendral::cli
