/*
 * Parses text with yyjson and reads members of its root object, with gtest checks built on top.
 * The lookups go through object(), which turns a failed parse or a root of another type into
 * nullptr; yyjson's getters accept that and answer null, 0 or false.
 */
#include "support/json_doc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quendral_test {

json_doc::json_doc(const char* text)
    : doc_(text == nullptr ? nullptr : yyjson_read(text, std::strlen(text), 0)) {}

json_doc::json_doc(std::string_view text) : doc_(yyjson_read(text.data(), text.size(), 0)) {}

yyjson_val* json_doc::object() const {
  yyjson_val* root = doc_ == nullptr ? nullptr : yyjson_doc_get_root(doc_.get());
  return yyjson_is_obj(root) ? root : nullptr;
}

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

std::vector<std::string> json_doc::list(const char* key) const {
  std::vector<std::string> out;
  std::size_t i, n;
  yyjson_val* item;
  yyjson_arr_foreach(yyjson_obj_get(object(), key), i, n, item) {
    // Items of other types are skipped, so ["a", 1, "b"] gives two strings. Passing the length
    // keeps text that follows an embedded NUL.
    if (yyjson_is_str(item)) out.emplace_back(yyjson_get_str(item), yyjson_get_len(item));
  }
  return out;
}

std::set<std::string> json_doc::strings(const char* key) const {
  std::vector<std::string> items = list(key);
  // Duplicates collapse here, so a test that cares about repeats needs list().
  return {items.begin(), items.end()};
}

json_doc parse_json(const char* text) {
  json_doc doc(text);
  EXPECT_NE(text, nullptr);
  if (text != nullptr) {
    EXPECT_TRUE(doc.valid()) << "not valid JSON: " << std::string_view(text).substr(0, 200);
  }
  return doc;
}

std::vector<std::string> json_strings(const char* text, const char* key) {
  json_doc doc = parse_json(text);
  // parse_json has already failed the test by now, so the array check would only add a second
  // report.
  if (!doc.valid()) return {};
  EXPECT_TRUE(yyjson_is_arr(yyjson_obj_get(doc.object(), key))) << key;
  return doc.list(key);
}

void expect_document(const char* doc, const char* expected) {
  EXPECT_STREQ(doc, expected);
  if (doc != nullptr) parse_json(doc);
}

}  // namespace quendral_test
