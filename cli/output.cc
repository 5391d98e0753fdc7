/*
 * Sends a command's results to stdout: documents and text lines both go through print_line, which
 * writes the bytes and then one line feed.
 */
#include "output.h"

#include "json_doc.h"

#include <cstdio>
#include <string>

namespace quendral::cli {

void print_raw(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void print_line(std::string_view text) {
  print_raw(text);
  std::fputc('\n', stdout);
}

void print_document(std::string_view json, bool pretty) {
  if (pretty) {
    // If pretty_json gives no result, the text is printed as it came.
    if (std::optional<std::string> indented = pretty_json(json)) {
      print_line(*indented);
      return;
    }
  }
  print_line(json);
}

}  // namespace quendral::cli
