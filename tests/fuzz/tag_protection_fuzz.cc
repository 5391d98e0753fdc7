// Tag protection rules through reg_tag_protection_set and
// reg_tag_is_protected, checked against a plain model of the rule syntax:
// rules split at "," and ";", trimmed of blanks, in colon form
// (repo-pattern:tag-pattern) or slash form (split at the last "/" of the
// first 511 bytes), patterns where "*" matches any run of bytes. The input
// is rules, NUL, repository name, NUL, tag; missing parts default to
// team/app and latest.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <quendral/reg_storage.h>

#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kRuleTextLimit = 4095;
constexpr std::size_t kPatternLimit = 511;

// Matching by dynamic programming over prefixes, unlike the library's
// single-backtrack matcher.
bool model_glob(std::string_view pattern, std::string_view text) {
  std::vector<char> row(text.size() + 1, 0);  // row[j]: pattern so far matches text[0, j)
  row[0] = 1;
  for (char p : pattern) {
    std::vector<char> next(text.size() + 1, 0);
    next[0] = p == '*' && row[0];
    for (std::size_t j = 1; j <= text.size(); ++j) {
      next[j] = p == '*' ? (row[j] || next[j - 1]) : (row[j - 1] && text[j - 1] == p);
    }
    row.swap(next);
  }
  return row[text.size()] != 0;
}

std::string strip(std::string s, bool left, bool right) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (right) {
    while (!s.empty() && blank(s.back())) s.pop_back();
  }
  if (left) {
    std::size_t n = 0;
    while (n < s.size() && blank(s[n])) ++n;
    s.erase(0, n);
  }
  return s;
}

bool model_rule_covers(const std::string& rule, std::string_view repo, std::string_view tag) {
  std::string repo_pattern;
  std::string tag_pattern;
  if (std::size_t colon = rule.find(':'); colon != std::string::npos) {
    repo_pattern = strip(rule.substr(0, std::min(colon, kPatternLimit)), false, true);
    tag_pattern = strip(rule.substr(colon + 1), true, false);
  } else if (std::size_t slash = rule.rfind('/', kPatternLimit - 1); slash != std::string::npos) {
    repo_pattern = rule.substr(0, slash);
    tag_pattern = rule.substr(slash + 1);
  } else {
    tag_pattern = rule;
  }
  if (repo_pattern.empty()) repo_pattern = "*";
  if (tag_pattern.empty() || tag_pattern.find(':') != std::string::npos) return false;
  return model_glob(repo_pattern, repo) && model_glob(tag_pattern, tag);
}

bool model_protected(std::string_view rules, std::string_view repo, std::string_view tag) {
  if (tag.empty() || tag.starts_with("sha256:")) return false;
  rules = rules.substr(0, kRuleTextLimit);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rules.size(); ++i) {
    if (i < rules.size() && rules[i] != ',' && rules[i] != ';') continue;
    std::string rule = strip(std::string(rules.substr(start, i - start)), true, true);
    start = i + 1;
    if (!rule.empty() && model_rule_covers(rule, repo, tag)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto [rules, rest] = quendral_fuzz::split_at_nul(input);
  auto [repo, tag_rest] = quendral_fuzz::split_at_nul(rest);
  std::string tag(tag_rest.substr(0, tag_rest.find('\0')));
  if (rest.data() == nullptr) repo = "team/app";
  if (tag_rest.data() == nullptr) tag = "latest";

  reg_tag_protection_set(rules.c_str());
  int got = reg_tag_is_protected(repo.c_str(), tag.c_str());
  quendral_fuzz::check(got == (model_protected(rules, repo, tag) ? 1 : 0),
                       "protection agrees with the model of the rules");
  return 0;
}
