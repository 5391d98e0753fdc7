#include "query/referrer_match.h"

#include <yyjson.h>

#include <memory>

#include "core/json_read.h"
#include "core/validate.h"

namespace quendral {

namespace {

// A string that is exactly "sha256:" and the subject's 64 digits; a string
// with a NUL inside is longer than its C text and matches nothing.
bool names_subject(yyjson_val* digest, const std::string& subject_hex) {
  return yyjson_is_str(digest) && yyjson_get_len(digest) == 71 &&
         digest_hex_eq(yyjson_get_str(digest), subject_hex.c_str());
}

bool descriptor_names_subject(yyjson_val* descriptor, const std::string& subject_hex) {
  return yyjson_is_obj(descriptor) &&
         names_subject(yyjson_obj_get(descriptor, "digest"), subject_hex);
}

bool any_names_subject(yyjson_val* array, const std::string& subject_hex) {
  if (!yyjson_is_arr(array)) return false;
  std::size_t idx, max;
  yyjson_val* element;
  yyjson_arr_foreach(array, idx, max, element) {
    if (descriptor_names_subject(element, subject_hex)) return true;
  }
  return false;
}

bool points_at(yyjson_val* root, const std::string& subject_hex) {
  return descriptor_names_subject(yyjson_obj_get(root, "config"), subject_hex) ||
         any_names_subject(yyjson_obj_get(root, "layers"), subject_hex) ||
         any_names_subject(yyjson_obj_get(root, "manifests"), subject_hex);
}

// Without the subject's digits, and without an escape that could spell
// them, a body cannot point at the subject: it need not be parsed.
bool may_point_at(std::string_view body, std::string_view subject_hex) {
  return body.find(subject_hex) != std::string_view::npos ||
         body.find('\\') != std::string_view::npos;
}

}  // namespace

std::string_view cut_at_char(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  // Back off over the continuation bytes of a character that the cut splits,
  // and its lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<std::string> referring_media_type(std::string_view body,
                                                const std::string& subject_hex) {
  if (!may_point_at(body, subject_hex)) return std::nullopt;
  // Without the in-place flag the reader does not change the bytes.
  json_doc doc = json_parse_strict(body);
  if (!doc) return std::nullopt;
  yyjson_val* root = yyjson_doc_get_root(doc.get());
  if (!yyjson_is_obj(root) || !points_at(root, subject_hex)) return std::nullopt;
  yyjson_val* media_type = yyjson_obj_get(root, "mediaType");
  if (!yyjson_is_str(media_type)) return std::string();
  return std::string(
      cut_at_char({yyjson_get_str(media_type), yyjson_get_len(media_type)}, kMediaTypeMax));
}

}  // namespace quendral
