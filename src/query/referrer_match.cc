#include "query/referrer_match.h"

#include <yyjson.h>

#include <memory>

#include "core/digest_text.h"
#include "core/json_read.h"
#include "core/validate.h"

namespace quendral {

namespace {

// A string that is exactly "sha256:" and the subject's 64 digits; a string
// with a NUL inside is longer than its C text and matches nothing.
bool names_subject(yyjson_val* digest, const std::string& subject_hex) {
  return yyjson_is_str(digest) && yyjson_get_len(digest) == kDigestLength &&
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
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](std::size_t i) { return (byte(i) & 0xc0) == 0x80; };
  // A character that the cut splits has its lead byte among the three
  // before the cut, with only continuation bytes after it.
  std::size_t lead = max;
  while (continuation(lead) && lead > 0 && max - lead < 3) --lead;
  if (lead == max || continuation(lead) || byte(lead) < 0xc0) return text.substr(0, max);
  std::size_t length = byte(lead) >= 0xf0 ? 4 : byte(lead) >= 0xe0 ? 3 : 2;
  return text.substr(0, lead + length > max ? lead : max);
}

std::string_view content_type_text(std::string_view file_text) {
  std::string_view type = cut_at_char(file_text.substr(0, file_text.find('\0')),
                                       kReferrerMediaTypeMax);
  while (!type.empty() && (type.back() == '\n' || type.back() == '\r' || type.back() == ' '))
    type.remove_suffix(1);
  return type;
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
  std::string_view text(yyjson_get_str(media_type), yyjson_get_len(media_type));
  if (text.find('\0') != std::string_view::npos) return std::string();
  return std::string(cut_at_char(text, kReferrerMediaTypeMax));
}

}  // namespace quendral
