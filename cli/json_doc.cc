/*
 * Thin layer over yyjson: text is parsed into owning documents, members are read through
 * type-checked lookups, and documents are serialized back into std::string. The readers rely on
 * yyjson's lookups giving null for a missing key or a non-object, and on its type tests giving
 * false for null, so calls chain without checks in between. A null result while building or
 * writing becomes std::bad_alloc; text that does not parse becomes a null document or nullopt.
 */
#include "json_doc.h"

#include <cstdlib>
#include <new>

namespace quendral::cli {

json_doc parse_json(std::string_view text) {
  return json_doc(yyjson_read(text.data(), text.size(), 0));
}

json_doc parse_library_json(std::string_view text) {
  return json_doc(yyjson_read(text.data(), text.size(), YYJSON_READ_ALLOW_INVALID_UNICODE));
}

std::optional<std::string> string_member(yyjson_val* object, const char* key) {
  yyjson_val* v = yyjson_obj_get(object, key);
  if (!yyjson_is_str(v)) return std::nullopt;
  return std::string(yyjson_get_str(v), yyjson_get_len(v));
}

std::optional<std::int64_t> size_member(yyjson_val* object, const char* key) {
  yyjson_val* v = yyjson_obj_get(object, key);
  // yyjson tags integers from zero up as unsigned, so this is the usual branch. The bound keeps
  // the cast from wrapping: 9223372036854775808 gives nullopt, not a negative size.
  if (yyjson_is_uint(v) && yyjson_get_uint(v) <= INT64_MAX) {
    return static_cast<std::int64_t>(yyjson_get_uint(v));
  }
  if (yyjson_is_sint(v) && yyjson_get_sint(v) >= 0) return yyjson_get_sint(v);
  return std::nullopt;
}

std::int64_t int_member_or(yyjson_val* object, const char* key, std::int64_t fallback) {
  yyjson_val* v = yyjson_obj_get(object, key);
  return yyjson_is_int(v) ? yyjson_get_sint(v) : fallback;
}

bool bool_member(yyjson_val* object, const char* key) {
  return yyjson_is_true(yyjson_obj_get(object, key));
}

json_mut_doc new_object_document(yyjson_mut_val** root) {
  json_mut_doc doc(yyjson_mut_doc_new(nullptr));
  if (!doc) throw std::bad_alloc();
  *root = yyjson_mut_obj(doc.get());
  if (*root == nullptr) throw std::bad_alloc();
  // The document's pool owns the root, so *root is valid only as long as the returned document
  // lives.
  yyjson_mut_doc_set_root(doc.get(), *root);
  return doc;
}

namespace {

std::string take_text(char* text, std::size_t len) {
  if (text == nullptr) throw std::bad_alloc();
  std::string out(text, len);
  // yyjson allocated the text with its default allocator, which is malloc, so it is released with
  // free and not delete.
  std::free(text);
  return out;
}

constexpr yyjson_write_flag kPretty =
    YYJSON_WRITE_PRETTY_TWO_SPACES | YYJSON_WRITE_ALLOW_INVALID_UNICODE;

}  // namespace

std::string write_json(yyjson_mut_doc* doc, bool pretty) {
  std::size_t len = 0;
  char* text = yyjson_mut_write(doc, pretty ? kPretty : YYJSON_WRITE_ALLOW_INVALID_UNICODE, &len);
  return take_text(text, len);
}

std::optional<std::string> pretty_json(std::string_view text) {
  json_doc doc = parse_library_json(text);
  if (!doc) return std::nullopt;
  std::size_t len = 0;
  char* out = yyjson_write(doc.get(), kPretty, &len);
  return take_text(out, len);
}

}  // namespace quendral::cli
