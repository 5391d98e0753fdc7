// Builders for the stores that the listing and query tests read: they lay
// out repositories, manifests and tags directly in the tree, and check the
// documents that come back.
#pragma once

#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_store.h"

namespace quendral_test {

inline const char kNotInitialized[] = "not initialized - call reg_storage_init first";

struct json_doc_deleter {
  void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};
using json_doc = std::unique_ptr<yyjson_doc, json_doc_deleter>;

// Parses a document strictly; a failing parse fails the test.
inline json_doc parse_json(const char* text) {
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return nullptr;
  json_doc doc(yyjson_read(text, std::strlen(text), 0));
  EXPECT_NE(doc, nullptr) << "not valid JSON: " << std::string_view(text).substr(0, 200);
  return doc;
}

// The strings of the array member key of the document's root object.
inline std::vector<std::string> json_strings(const char* text, const char* key) {
  std::vector<std::string> out;
  json_doc doc = parse_json(text);
  if (!doc) return out;
  yyjson_val* array = yyjson_obj_get(yyjson_doc_get_root(doc.get()), key);
  EXPECT_TRUE(yyjson_is_arr(array)) << key;
  std::size_t idx, max;
  yyjson_val* item;
  yyjson_arr_foreach(array, idx, max, item) {
    out.emplace_back(yyjson_get_str(item), yyjson_get_len(item));
  }
  return out;
}

// The document is exactly expected, and valid JSON.
inline void expect_document(const char* doc, const char* expected) {
  EXPECT_STREQ(doc, expected);
  if (doc != nullptr) parse_json(doc);
}

// Follows a paginated listing from the start, n names a page, each page
// continuing from the out_last of the one before, until out_has_more is 0.
// page(n, last, out_has_more, out_last, out_last_size) is the listing call;
// key names the document's array. Returns the names in the order met.
template <class Page>
std::vector<std::string> walk_pages(const Page& page, const char* key, int n) {
  std::vector<std::string> all;
  std::string last;
  for (;;) {
    int has_more = -1;
    char out_last[1024];
    const char* doc =
        page(n, last.empty() ? nullptr : last.c_str(), &has_more, out_last, sizeof out_last);
    std::vector<std::string> names = json_strings(doc, key);
    EXPECT_LE(names.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(out_last, names.empty() ? std::string() : names.back());
    all.insert(all.end(), names.begin(), names.end());
    if (has_more != 1 || names.empty()) {
      EXPECT_EQ(has_more, 0);
      return all;
    }
    last = out_last;
  }
}

// A store open on a fresh root, with builders for its tree.
class query_store : public store_test {
 protected:
  std::string manifests(const std::string& repo) const {
    return at("repositories/" + repo + "/_manifests");
  }
  // Makes repo a repository with no manifests.
  void make_repo(const std::string& repo) const { make_dirs(manifests(repo)); }

  // Stores body as a manifest of repo the way the store keeps one: the body
  // named by its digest, its content-type file (none when content_type is
  // NULL) and its revision link. Returns the hex digits of its digest.
  std::string put_manifest(const std::string& repo, std::string_view body,
                           const char* content_type = nullptr) const {
    const std::string hex = hex_of(body);
    write_text(manifests(repo) + "/" + hex, body);
    if (content_type != nullptr) write_text(manifests(repo) + "/" + hex + ".ct", content_type);
    write_text(manifests(repo) + "/revisions/sha256/" + hex + "/link", "sha256:" + hex);
    return hex;
  }

  // Writes the link of a tag; link_text is the whole content of the file.
  void put_tag_link(const std::string& repo, const std::string& tag,
                    std::string_view link_text) const {
    write_text(manifests(repo) + "/tags/" + tag + "/current/link", link_text);
  }
  void put_tag(const std::string& repo, const std::string& tag, const std::string& hex) const {
    put_tag_link(repo, tag, "sha256:" + hex);
  }
};

}  // namespace quendral_test
