/*
 * Checks the tag protection rules at two levels: the glob matcher on its own, then whole rule
 * texts handed to reg_tag_protection_set and queried through reg_tag_is_protected. The active
 * rules are process-wide state that a new set call replaces, so the fixture clears them after a
 * test and the tables install a rule text before they query it. The tests also pin the length
 * limits of rule texts and patterns, and show that a query leaves the last error alone and that
 * rules do not depend on the storage being initialized.
 */
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "manifest/protect.h"
#include "support/temp_store.h"

namespace {

using quendral::glob_match;

struct glob_case {
  const char* pattern;
  const char* text;
  bool match;
};

// Matching is case-sensitive, covers the whole text, and takes "?" and brackets literally. A star
// must be able to give back what it skipped: for "a*bc" on "abbc" the first "b" is followed by
// "b", so the match has to be retried from the second.
TEST(GlobMatch, StarIsTheOnlyWildcard) {
  const std::vector<glob_case> cases = {
      {"", "", true},          {"*", "", true},          {"**", "", true},
      {"", "a", false},        {"a", "", false},         {"*", "any/thing", true},
      {"rel-*", "rel-", true}, {"rel-*", "rel-2.1", true}, {"rel-*", "rel", false},
      {"*-rc", "1.0-rc", true}, {"*-rc", "1.0-rc1", false}, {"a*b*c", "axbyc", true},
      {"a*b*c", "axbyd", false}, {"*ab", "aab", true},   {"a*bc", "abbc", true},
      {"a*a", "a", false},     {"rc?", "rc?", true},     {"rc?", "rc1", false},
      {"[a]", "a", false},     {"[a]", "[a]", true},     {"Latest", "latest", false},
      {"team/*", "team/a/b", true}, {"team/*", "teams", false}, {"x", "xx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

class TagProtection : public ::testing::Test {
 protected:
  // Rules outlive a test, so without this a later test that pushes or deletes tags would run under
  // the last rule text set here.
  void TearDown() override { reg_tag_protection_set(nullptr); }
};

struct rule_case {
  std::string rules;
  std::string repo;
  std::string tag;
  int expected;
};

// A rule without a repository part applies in any repository. In the slash form the last "/"
// divides the two, so "team/app/release-*" means repository "team/app" and tag "release-*".
TEST_F(TagProtection, RuleSyntax) {
  // Both lengths exceed the 511-byte limit, so the cases at the end of the table show what is cut
  // and what is still matched whole.
  const std::string long_repo(600, 'a');
  const std::string long_rule(520, 'x');
  const std::vector<rule_case> cases = {
      {"*", "any/repo", "anything", 1},
      {"*", "", "", 0},  // an empty tag is never protected
      {"latest", "app", "latest", 1},
      {"latest", "team/app", "latest", 1},
      {"latest", "app", "latest2", 0},
      {":latest", "x", "latest", 1},
      {"team/app/release-*", "team/app", "release-1", 1},
      {"team/app/release-*", "team/other", "release-1", 0},
      {"team/app:release-*", "team/app", "release-", 1},
      {"team/app:release-*", "team/app/x", "release-1", 0},
      {"team/*:*", "team/a/b", "v1", 1},
      {"team/*:*", "teams", "v1", 0},
      {"app:", "app", "x", 0},
      {"app/", "app", "x", 0},
      {"a:b:c", "a", "b:c", 0},
      {" app : stable , ; app:prod ", "app", "stable", 1},
      {" app : stable , ; app:prod ", "app", "prod", 1},
      {" app : stable , ; app:prod ", "app ", "stable", 0},
      {"\tapp:stable\t", "app", "stable", 1},
      {"app:stable\n", "app", "stable", 0},  // a line break is no separator
      {"a:b\nc:d", "a", "b", 0},
      {"a:b\nc:d", "a", "b\nc:d", 0},
      {"app/ x", "app", " x", 1},  // nothing after the "/" is trimmed
      {"app/ x", "app", "x", 0},
      {"Latest", "app", "latest", 0},
      {"rc?", "app", "rc?", 1},
      {"rc?", "app", "rc1", 0},
      {"latest", "", "latest", 1},
      {"x:nope;y/yes;plain", "y", "yes", 1},
      {"x:nope;y/yes;plain", "z", "plain", 1},
      {"x:nope;y/yes;plain", "z", "yes", 0},
      // A repository pattern keeps its first 511 bytes.
      {long_repo + ":t", long_repo.substr(0, 511), "t", 1},
      {long_repo + ":t", long_repo, "t", 0},
      // Only the first 511 bytes of a slash-form rule are searched for "/".
      {long_rule + "/t", "r", long_rule + "/t", 1},
      {long_rule + "/t", long_rule, "t", 0},
  };
  for (const auto& c : cases) {
    reg_tag_protection_set(c.rules.c_str());
    EXPECT_EQ(reg_tag_is_protected(c.repo.c_str(), c.tag.c_str()), c.expected)
        << "rules '" << c.rules << "' repo '" << c.repo << "' tag '" << c.tag << "'";
  }
}

TEST_F(TagProtection, RuleTextKeepsItsFirst4095Bytes) {
  // The text is 4093 + 3 = 4096 bytes long, one too many. Dropping the final "c" leaves a rule for
  // "ab", and the commas before it are only empty rules.
  reg_tag_protection_set((std::string(4093, ',') + "abc").c_str());
  EXPECT_EQ(reg_tag_is_protected("r", "ab"), 1);
  EXPECT_EQ(reg_tag_is_protected("r", "abc"), 0);
}

TEST_F(TagProtection, DigestsNullsAndClearedRulesAreNeverProtected) {
  // A marker error set up front shows at the end that none of the queries below, even those with
  // null arguments, replaced it.
  quendral::set_error(REG_ERROR_NONE, "previous");
  EXPECT_EQ(reg_tag_is_protected("app", "latest"), 0);
  reg_tag_protection_set("*");
  EXPECT_EQ(reg_tag_is_protected("app", "sha256:whatever"), 0);
  // Without the colon this is an ordinary tag name, so "*" protects it.
  EXPECT_EQ(reg_tag_is_protected("app", "sha256"), 1);
  EXPECT_EQ(reg_tag_is_protected(nullptr, "latest"), 0);
  EXPECT_EQ(reg_tag_is_protected("app", nullptr), 0);
  reg_tag_protection_set("");
  EXPECT_EQ(reg_tag_is_protected("app", "latest"), 0);
  reg_tag_protection_set("*");
  reg_tag_protection_set(nullptr);
  EXPECT_EQ(reg_tag_is_protected("app", "latest"), 0);
  EXPECT_STREQ(reg_storage_last_error(), "previous");
}

TEST_F(TagProtection, RulesOutliveInitAndCleanup) {
  quendral_test::temp_dir root;
  reg_tag_protection_set("latest");
  EXPECT_EQ(reg_tag_is_protected("app", "latest"), 1);
  ASSERT_EQ(reg_storage_init(root.path().c_str()), 0);
  EXPECT_EQ(reg_tag_is_protected("app", "latest"), 1);
  reg_storage_cleanup();
  EXPECT_EQ(reg_tag_is_protected("app", "latest"), 1);
}

}  // namespace
