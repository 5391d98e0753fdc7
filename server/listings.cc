// tags/list and _catalog, page by page: "n" names after "last", with a Link
// header to the next page when more follow.
#include <yyjson.h>

#include <quendral/reg_storage.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "errors.h"
#include "handlers.h"
#include "name_checks.h"

namespace quendral::server {

namespace {

struct page_args {
  int n = 0;  // 0: no limit
  bool empty_page = false;  // n=0 was asked for
  std::string last;
};

// The pagination arguments; the answer is set when n is not a count.
std::optional<page_args> page_arguments(exchange& ex) {
  page_args args;
  if (const char* last = ex.query("last")) args.last = last;
  const char* n = ex.query("n");
  if (n == nullptr) return args;
  const char* end = n + std::strlen(n);
  auto [p, ec] = std::from_chars(n, end, args.n);
  if (*n == '\0' || ec != std::errc() || p != end || args.n < 0) {
    ex.answer = error_reply(400, error_code::unsupported, "n must be a count: " + std::string(n));
    return std::nullopt;
  }
  args.empty_page = args.n == 0;
  return args;
}

std::string escape_query(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

reply page_reply(const char* document, const std::string& path, const page_args& args,
                 int has_more, const char* last) {
  reply r(200);
  r.text("application/json", document);
  if (has_more && args.n > 0 && last[0] != '\0') {
    r.header("Link", "<" + path + "?n=" + std::to_string(args.n) + "&last=" + escape_query(last) +
                         ">; rel=\"next\"");
  }
  return r;
}

// Whether the store holds the repository (one with no tags included).
bool repository_known(const std::string& name) {
  const char* catalog = reg_catalog_json(0, nullptr);
  if (catalog == nullptr) return false;
  yyjson_doc* doc = yyjson_read(catalog, std::strlen(catalog), 0);
  bool known = false;
  yyjson_val* names = yyjson_obj_get(yyjson_doc_get_root(doc), "repositories");
  std::size_t i, count;
  yyjson_val* v;
  yyjson_arr_foreach(names, i, count, v) {
    if (yyjson_equals_strn(v, name.data(), name.size())) known = true;
  }
  yyjson_doc_free(doc);
  return known;
}

}  // namespace

void get_tags(exchange& ex) {
  if (!checked_name(ex)) return;
  auto args = page_arguments(ex);
  if (!args) return;
  const std::string& name = ex.where.name;
  int has_more = 0;
  char last[512];
  const char* doc = reg_tags_list_json_page(name.c_str(), args->n, args->last.c_str(), &has_more,
                                            last, sizeof last);
  if (doc == nullptr) {
    ex.answer = library_error(library_call::listing);
    return;
  }
  std::string document = doc;
  bool no_tags = document.ends_with("\"tags\":[]}");
  if (no_tags && !repository_known(name)) {
    ex.answer = error_reply(404, error_code::name_unknown, "repository not found: " + name);
    return;
  }
  if (args->empty_page) {
    std::string opening = document.substr(0, document.find("\"tags\":[") + 8);
    document = opening + "]}";
    has_more = 0;
  }
  ex.answer = page_reply(document.c_str(), "/v2/" + name + "/tags/list", *args, has_more, last);
}

void get_catalog(exchange& ex) {
  auto args = page_arguments(ex);
  if (!args) return;
  int has_more = 0;
  char last[512];
  const char* doc = args->empty_page
                        ? "{\"repositories\":[]}"
                        : reg_catalog_json_page(args->n, args->last.c_str(), &has_more, last,
                                                sizeof last);
  if (doc == nullptr) {
    ex.answer = library_error(library_call::listing);
    return;
  }
  ex.answer = page_reply(doc, "/v2/_catalog", *args, has_more, last);
}

}  // namespace quendral::server
