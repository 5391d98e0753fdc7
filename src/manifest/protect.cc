/*
 * Decides whether a repository and tag fall under the operator's rules. The rule text stays
 * unparsed in s_protect; each check cuts it into rules, splits each rule into a repository and a
 * tag pattern, and matches both as globs, stopping at the first rule that covers the pair. The
 * patterns are views, not copies, so they must not outlive the check that made them.
 */
#include "manifest/protect.h"

#include <cstdio>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "manifest/reference.h"

namespace quendral {

namespace {

// A repository pattern, and the part of a slash-form rule searched for its
// split point, are at most this long.
constexpr std::size_t kPatternLimit = 511;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

struct rule {
  std::string_view repo;
  std::string_view tag;
};

// Splits a trimmed, non-empty rule into its two patterns. False when the
// rule is skipped: its tag pattern is empty or holds a ":".
bool parse_rule(std::string_view text, rule& out) {
  // The first colon decides the form, before any slash is looked at: "team/app:v*" gives
  // "team/app" and "v*". Without a colon, "team/app/v*" splits at its last slash into the same two
  // patterns.
  if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    out.repo = trim_right(text.substr(0, colon).substr(0, kPatternLimit));
    out.tag = trim_left(text.substr(colon + 1));
  } else if (std::size_t slash = text.substr(0, kPatternLimit).rfind('/');
             slash != std::string_view::npos) {
    out.repo = text.substr(0, slash);
    out.tag = text.substr(slash + 1);
  } else {
    out.repo = {};
    out.tag = text;
  }
  // An empty repository side, as in ":v1" or "/v1", covers every repository.
  if (out.repo.empty()) out.repo = "*";
  return !out.tag.empty() && out.tag.find(':') == std::string_view::npos;
}

bool rule_covers(std::string_view text, std::string_view repo_name, std::string_view tag) {
  rule r;
  if (!parse_rule(text, r)) return false;
  return glob_match(r.repo, repo_name) && glob_match(r.tag, tag);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = none;  // the most recent "*" and the text it began at
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != none) {
      // On a mismatch the latest star takes in one more byte and matching resumes after it. With
      // "v*1" and "v121" the star takes nothing, then "1", then "12", and the final "1" matches.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool protect_match(std::string_view repo_name, std::string_view tag) {
  std::string_view rest(s_protect);
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of(",;");
    std::string_view text = trim_right(trim_left(rest.substr(0, end)));
    if (!text.empty() && rule_covers(text, repo_name, tag)) return true;
    // The last rule has no separator after it; end + 1 would wrap to 0 and the loop would never
    // advance.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool protection_active() { return s_protect[0] != '\0'; }

bool tag_protected(std::string_view repo_name, std::string_view tag) {
  return protection_active() && protect_match(repo_name, tag);
}

namespace {

void protection_set(const char* rules) {
  std::snprintf(s_protect, sizeof s_protect, "%s", rules == nullptr ? "" : rules);
}

int tag_is_protected(const char* repo_name, const char* tag) {
  if (repo_name == nullptr || tag == nullptr || tag[0] == '\0') return 0;
  // A digest reference names no tag, so no rule applies to it, not even "*".
  if (is_digest_reference(tag)) return 0;
  return tag_protected(repo_name, tag) ? 1 : 0;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT void reg_tag_protection_set(const char* rules) {
  api_guard_void([&] { protection_set(rules); });
}

REG_EXPORT int reg_tag_is_protected(const char* repo_name, const char* tag) {
  return api_guard(0, [&] { return tag_is_protected(repo_name, tag); });
}
