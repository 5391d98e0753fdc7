// A parsed JSON document for the checks of the stress and fault suites.
#pragma once

#include <yyjson.h>

#include <set>
#include <string>
#include <string_view>

namespace quendral_stress {

class json_doc {
 public:
  explicit json_doc(std::string_view text) : doc_(yyjson_read(text.data(), text.size(), 0)) {}
  ~json_doc() { yyjson_doc_free(doc_); }
  json_doc(const json_doc&) = delete;
  json_doc& operator=(const json_doc&) = delete;

  // The root when it is an object, else nullptr.
  yyjson_val* object() const {
    yyjson_val* root = doc_ == nullptr ? nullptr : yyjson_doc_get_root(doc_);
    return yyjson_is_obj(root) ? root : nullptr;
  }
  // Member values of the root object; empty, 0 or false when missing.
  std::string str(const char* key) const;
  long long num(const char* key) const;
  bool flag(const char* key) const;
  // The strings of an array member.
  std::set<std::string> strings(const char* key) const;

 private:
  yyjson_doc* doc_;
};

}  // namespace quendral_stress
