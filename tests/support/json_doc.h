// Test support: a JSON document as the library returned it, parsed strictly,
// with the lookups the checks need.
#pragma once

#include <yyjson.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quendral_test {

class json_doc {
 public:
  // A text that is NULL or not valid JSON gives a document that is not
  // valid(), whose lookups find nothing.
  explicit json_doc(const char* text);
  explicit json_doc(std::string_view text);

  bool valid() const { return doc_ != nullptr; }
  yyjson_doc* get() const { return doc_.get(); }
  // The root when it is an object, else nullptr.
  yyjson_val* object() const;

  // Member values of the root object; empty, 0 or false when missing.
  std::string str(const char* key) const;
  long long num(const char* key) const;
  bool flag(const char* key) const;
  // The strings of an array member, in their order / as a set.
  std::vector<std::string> list(const char* key) const;
  std::set<std::string> strings(const char* key) const;

 private:
  struct release {
    void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
  };
  std::unique_ptr<yyjson_doc, release> doc_;
};

// Parses a document strictly; a text that is NULL or not JSON fails the
// test.
json_doc parse_json(const char* text);

// The strings of the array member key of the document's root object; a
// document that is not JSON, or whose member is no array, fails the test.
std::vector<std::string> json_strings(const char* text, const char* key);

// The document is exactly expected, and valid JSON.
void expect_document(const char* doc, const char* expected);

}  // namespace quendral_test
