// Reading JSON input (manifest bodies, the progress file): strict standard
// JSON with yyjson, no extensions, the input left untouched.
#pragma once

#include <yyjson.h>

#include <memory>
#include <string_view>

namespace quendral {

struct json_doc_free {
  void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};
using json_doc = std::unique_ptr<yyjson_doc, json_doc_free>;

// Parses text as standard JSON; null when it is not. err, when given,
// tells why (an allocation failure among the reasons).
inline json_doc json_parse_strict(std::string_view text, yyjson_read_err* err = nullptr) {
  // Without flags the reader neither writes to its input nor accepts any
  // extension of standard JSON.
  return json_doc(yyjson_read_opts(const_cast<char*>(text.data()), text.size(), 0, nullptr, err));
}

}  // namespace quendral
