// tags/list and _catalog, page by page: "n" names after "last" (100 when
// "n" is not given, at most 1000), with a Link header to the next page
// whenever more follow.
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "errors.h"
#include "handlers.h"
#include "store.h"

namespace quendral::server {

namespace {

// The pagination arguments; the answer is set when n is not a count.
std::optional<store::page_request> page_arguments(exchange& ex) {
  store::page_request req{store::kDefaultPageSize, {}};
  if (const char* last = ex.query("last")) req.last = last;
  const char* n = ex.query("n");
  if (n == nullptr) return req;
  const char* end = n + std::strlen(n);
  auto [p, ec] = std::from_chars(n, end, req.size);
  if (*n == '\0' || ec != std::errc() || p != end || req.size < 0) {
    ex.answer = error_reply(400, error_code::unsupported, "n must be a count: " + std::string(n));
    return std::nullopt;
  }
  req.size = std::min(req.size, store::kMaxPageSize);
  return req;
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

// The page's document; the next page, of the same size, starts after the
// name the library says ends this one.
reply page_reply(const store::page& p, const std::string& path, const store::page_request& req) {
  reply r(200);
  r.text("application/json", p.document);
  if (p.more && !p.last.empty()) {
    r.header("Link", "<" + path + "?n=" + std::to_string(req.size) + "&last=" +
                         escape_query(p.last) + ">; rel=\"next\"");
  }
  return r;
}

}  // namespace

void get_tags(exchange& ex) {
  auto req = page_arguments(ex);
  if (!req) return;
  const std::string& name = ex.where.name;
  outcome<store::page> p = store::tags_page(name, *req);
  ex.answer = p ? page_reply(*p, "/v2/" + name + "/tags/list", *req) : p.answer();
}

void get_catalog(exchange& ex) {
  auto req = page_arguments(ex);
  if (!req) return;
  outcome<store::page> p = store::catalog_page(*req);
  ex.answer = p ? page_reply(*p, "/v2/_catalog", *req) : p.answer();
}

}  // namespace quendral::server
