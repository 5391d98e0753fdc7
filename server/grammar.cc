/*
 * Checks the parts of a request path by hand-written scans that neither allocate nor change
 * anything. name_valid cuts a repository name at its slashes and gives each piece to
 * component_valid; the other checks stand alone and look at their argument in one pass.
 */
#include "grammar.h"

#include <algorithm>

namespace quendral::server {

namespace {

bool alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One component: alphanumeric runs joined by ".", "_", "__" or one or more "-".
bool component_valid(std::string_view c) {
  std::size_t i = 0;
  while (true) {
    std::size_t run = i;
    while (i < c.size() && alnum_lower(c[i])) ++i;
    // An empty run means a separator came first, last or after another: "-a", "a_" and "a..b" stop
    // here, as does "a___b", whose third underscore is left over. An empty component stops here
    // too.
    if (i == run) return false;
    if (i == c.size()) return true;
    if (c[i] == '.') {
      ++i;
    } else if (c[i] == '_') {
      ++i;
      if (i < c.size() && c[i] == '_') ++i;
    } else if (c[i] == '-') {
      while (i < c.size() && c[i] == '-') ++i;
    } else {
      return false;
    }
  }
}

}  // namespace

bool name_valid(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    // Without a further slash the count exceeds what is left, so substr takes the rest. "a//b" and
    // "a/" produce an empty component and are refused.
    if (!component_valid(name.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool tag_valid(std::string_view tag) {
  if (tag.empty() || tag.size() > 128) return false;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (!word(tag[0])) return false;
  return std::all_of(tag.begin() + 1, tag.end(),
                     [&](char c) { return word(c) || c == '.' || c == '-'; });
}

bool upload_id_valid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool looks_like_digest(std::string_view reference) {
  return reference.find(':') != std::string_view::npos;
}

}  // namespace quendral::server
