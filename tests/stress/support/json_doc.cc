/*
 * Reads members of a parsed document's root object by key. The yyjson getters accept null, so a
 * failed parse, a root that is no object or a member of another type gives an empty, zero or false
 * result instead of a crash.
 */
#include "stress/support/json_doc.h"

namespace quendral_stress {

std::string json_doc::str(const char* key) const {
  const char* text = yyjson_get_str(yyjson_obj_get(object(), key));
  return text == nullptr ? std::string() : std::string(text);
}

long long json_doc::num(const char* key) const {
  return static_cast<long long>(yyjson_get_sint(yyjson_obj_get(object(), key)));
}

bool json_doc::flag(const char* key) const {
  return yyjson_get_bool(yyjson_obj_get(object(), key));
}

std::set<std::string> json_doc::strings(const char* key) const {
  std::set<std::string> out;
  yyjson_val* array = yyjson_obj_get(object(), key);
  std::size_t i, n;
  yyjson_val* item;
  // Items that are not strings are skipped, and repeated strings merge in the set.
  yyjson_arr_foreach(array, i, n, item) {
    if (const char* text = yyjson_get_str(item)) out.emplace(text);
  }
  return out;
}

}  // namespace quendral_stress
