// Owning wrappers for yyjson documents and small accessors for the members
// the tool reads (OCI descriptors, library documents).
#pragma once

#include <yyjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quendral::cli {

struct doc_deleter {
  void operator()(yyjson_doc* d) const { yyjson_doc_free(d); }
};
struct mut_doc_deleter {
  void operator()(yyjson_mut_doc* d) const { yyjson_mut_doc_free(d); }
};
using json_doc = std::unique_ptr<yyjson_doc, doc_deleter>;
using json_mut_doc = std::unique_ptr<yyjson_mut_doc, mut_doc_deleter>;

// Parses standard JSON; nullptr when the text is not JSON. Documents of the
// library are read leniently: names in them are arbitrary bytes, so their
// strings need not be valid UTF-8.
json_doc parse_json(std::string_view text);
json_doc parse_library_json(std::string_view text);

// The member's string value, when the value is an object holding one.
std::optional<std::string> string_member(yyjson_val* object, const char* key);
// The member's integer value, when it is a non-negative integer.
std::optional<std::int64_t> size_member(yyjson_val* object, const char* key);
std::int64_t int_member_or(yyjson_val* object, const char* key, std::int64_t fallback);
bool bool_member(yyjson_val* object, const char* key);

// A new document whose root is an empty object, stored in *root.
json_mut_doc new_object_document(yyjson_mut_val** root);

// Writes a document compact (as the library does) or indented by two spaces.
std::string write_json(yyjson_mut_doc* doc, bool pretty);
// Re-indents a library document; nullopt when it does not parse.
std::optional<std::string> pretty_json(std::string_view text);

}  // namespace quendral::cli
