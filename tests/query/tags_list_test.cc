/*
 * Checks the tag listing of one repository, both whole and page by page. The fixture stores three
 * tags in lib/app, and the tests add further entries to the tree, call the C interface and compare
 * the names, the has-more flag and the cursor handed back. Documents are returned in the shared
 * buffer quendral::s_result, so a test that needs an earlier one copies it first. Refused calls
 * must leave that buffer alone.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "query/listing_pages.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

const std::string kHex(64, 'a');

class QueryTags : public store_test {
 protected:
  // Created out of order, so a listing in creation order would not pass for a sorted one.
  void SetUp() override {
    store_test::SetUp();
    for (const char* tag : {"b", "a", "c"}) tree.tag("lib/app", tag, kHex);
  }
};

// One call and its expected outcome. A null or empty last starts at the beginning, an n of zero or
// less sets no limit, and out_last is the last name on the page, or empty when the page is.
struct page_case {
  int n;
  const char* last;
  const char* document;
  int has_more;
  const char* out_last;
};

// With a limit of 2 the first page is a, b with more to come, and passing "b" back yields c and no
// more. The cursor is a position, not a tag that must exist: "bb" falls between b and c, so c
// follows, and "0" sorts before a.
TEST_F(QueryTags, PagesFollowTheCursorInSortedOrder) {
  const page_case cases[] = {
      {2, nullptr, R"({"name":"lib/app","tags":["a","b"]})", 1, "b"},
      {2, "b", R"({"name":"lib/app","tags":["c"]})", 0, "c"},
      {0, "", R"({"name":"lib/app","tags":["a","b","c"]})", 0, "c"},
      {-3, nullptr, R"({"name":"lib/app","tags":["a","b","c"]})", 0, "c"},
      {0, "bb", R"({"name":"lib/app","tags":["c"]})", 0, "c"},
      {INT_MAX, "a", R"({"name":"lib/app","tags":["b","c"]})", 0, "c"},
      {1, "0", R"({"name":"lib/app","tags":["a"]})", 1, "a"},
      {2, "c", R"({"name":"lib/app","tags":[]})", 0, ""},
      {0, "zz", R"({"name":"lib/app","tags":[]})", 0, ""},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " after " + (c.last ? c.last : "NULL"));
    // Starts as neither 0 nor 1, so a call that failed to set it would be noticed.
    int has_more = 7;
    char out_last[64] = "stale";
    const char* doc =
        reg_tags_list_json_page("lib/app", c.n, c.last, &has_more, out_last, sizeof out_last);
    // Compares addresses, not text: the document must be the shared buffer itself.
    ASSERT_EQ(doc, quendral::s_result);
    expect_document(doc, c.document);
    EXPECT_EQ(has_more, c.has_more);
    EXPECT_STREQ(out_last, c.out_last);
  }
  expect_document(reg_tags_list_json("lib/app"), R"({"name":"lib/app","tags":["a","b","c"]})");
}

TEST_F(QueryTags, OutLastIsBoundedByItsSize) {
  tree.tag("lib/app", "zzzzzzzzzz", kHex);
  char out_last[8] = "xxxxxxx";
  // The cursor leaves just the ten-letter tag. Given a size of 4, the call stores three characters
  // and the terminator.
  ASSERT_NE(reg_tags_list_json_page("lib/app", 0, "c", nullptr, out_last, 4), nullptr);
  EXPECT_STREQ(out_last, "zzz");
  // A size of 0 makes out_last unusable: it is never written.
  std::strcpy(out_last, "keep");
  ASSERT_NE(reg_tags_list_json_page("lib/app", 0, nullptr, nullptr, out_last, 0), nullptr);
  EXPECT_STREQ(out_last, "keep");
}

// What the link holds does not matter, so the empty and the garbage one are both listed. Left out
// are a tag with no link, one with a directory in the link's place, and a plain file among the tag
// directories.
TEST_F(QueryTags, ATagIsADirectoryWithAReadableLink) {
  tree.tag_link("lib/app", "empty-link", "");
  tree.tag_link("lib/app", "garbage-link", "not a digest\n");
  make_dirs(tree.tags_dir("lib/app") + "/no-link/current");
  make_dirs(tree.tags_dir("lib/app") + "/link-is-dir/current/link");
  write_text(tree.tags_dir("lib/app") + "/plain-file", "sha256:" + kHex);
  expect_document(reg_tags_list_json("lib/app"),
                  R"({"name":"lib/app","tags":["a","b","c","empty-link","garbage-link"]})");
}

TEST_F(QueryTags, MissingRepositoryHasNoTags) {
  quendral::set_error(REG_ERROR_NONE, "previous");
  expect_document(reg_tags_list_json("no/such-repo"), R"({"name":"no/such-repo","tags":[]})");
  // A repository without a tags directory lists nothing either.
  tree.repo("bare");
  expect_document(reg_tags_list_json("bare"), R"({"name":"bare","tags":[]})");
  EXPECT_STREQ(reg_storage_last_error(), "previous");
}

// "B" (0x42) comes before "a" (0x61), and a name before its own extensions. The name starting with
// byte 0xc3 comes last, which needs bytes compared as unsigned; as signed values they would be
// negative and sort first.
TEST_F(QueryTags, NamesAreSortedByteWiseAndEscaped) {
  for (const char* tag :
       {"B", "quote\"d", "back\\slash", "tab\tctl\x01", "\xc3\xa9t\xc3\xa9", "a.b"})
    tree.tag("lib/app", tag, kHex);
  const char* doc = reg_tags_list_json("lib/app");
  EXPECT_STREQ(doc,
               "{\"name\":\"lib/app\",\"tags\":[\"B\",\"a\",\"a.b\",\"b\",\"back\\\\slash\","
               "\"c\",\"quote\\\"d\",\"tab\\tctl\\u0001\",\"\xc3\xa9t\xc3\xa9\"]}");
  EXPECT_EQ(json_strings(doc, "tags"),
            (std::vector<std::string>{"B", "a", "a.b", "b", "back\\slash", "c", "quote\"d",
                                      "tab\tctl\x01", "\xc3\xa9t\xc3\xa9"}));
}

TEST_F(QueryTags, RefusalsResetTheOutputsAndLeaveTheResult) {
  const std::string before = reg_tags_list_json("lib/app");
  struct refusal {
    const char* repo;
    const char* message;
  };
  // Runs one refused repository name through both entry points. The outputs start with leftover
  // values, so the check sees them reset to 0 and an empty string, while the result buffer still
  // holds the earlier listing.
  auto check = [&](const refusal& r) {
    SCOPED_TRACE(r.repo ? r.repo : "NULL");
    int has_more = 1;
    char out_last[16] = "stale";
    EXPECT_EQ(reg_tags_list_json_page(r.repo, 2, nullptr, &has_more, out_last, sizeof out_last),
              nullptr);
    EXPECT_STREQ(reg_storage_last_error(), r.message);
    EXPECT_EQ(has_more, 0);
    EXPECT_STREQ(out_last, "");
    EXPECT_EQ(reg_tags_list_json(r.repo), nullptr);
    EXPECT_STREQ(reg_storage_last_error(), r.message);
    EXPECT_EQ(quendral::s_result, before);
  };
  // Just the first element spells out its type: the list's type is deduced from it, and the bare
  // braces after it follow.
  for (const refusal& r : {refusal{nullptr, "repo_name is NULL"},
                           {"", "invalid repository name"},
                           {"a/../b", "invalid repository name"},
                           {"a b", "invalid repository name"},
                           {"lib/_manifests", "invalid repository name"}})
    check(r);
  reg_storage_cleanup();
  // Shows the order of the checks: null is reported first, then a closed store, and the name's
  // validity after that, so an empty name now gives the not-initialised message.
  for (const refusal& r :
       {refusal{nullptr, "repo_name is NULL"}, {"lib/app", kNotInitialized}, {"", kNotInitialized}})
    check(r);
}

TEST_F(QueryTags, EveryTagIsListed) {
  std::vector<std::string> expected = {"a", "b", "c"};
  for (int i = 0; i < 1500; ++i) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "v%d", i);
    tree.tag("lib/app", tag, kHex);
    expected.push_back(tag);
  }
  // Plain string order, in which v10 comes before v2.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(json_strings(reg_tags_list_json("lib/app"), "tags"), expected);
  auto page = [](int n, const char* last, int* more, char* out_last, std::uint64_t size) {
    return reg_tags_list_json_page("lib/app", n, last, more, out_last, size);
  };
  // 1503 names in pages of 97 make 15 full pages and a last one of 48.
  EXPECT_EQ(walk_pages(page, "tags", 97), expected);
}

// Tag names of 250 bytes that escape to six times as many: some 2,800 of them
// fill the result buffer.
std::string long_escaped_tag(int i) {
  // The zero-padded number makes creation order the sorted order, so the caller's list needs no
  // sorting.
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04d", i);
  return prefix + std::string(246, '\x01');
}

TEST_F(QueryTags, APageThatDoesNotFitEndsAtTheLastWholeName) {
  std::vector<std::string> all;
  for (int i = 0; i < 3200; ++i) {
    all.push_back(long_escaped_tag(i));
    tree.tag("huge", all.back(), kHex);
  }
  const std::string before = reg_tags_list_json("lib/app");
  // Without out_has_more a shortened listing could not be told from a whole
  // one, so the call fails.
  char out_last[512] = "stale";
  EXPECT_EQ(reg_tags_list_json("huge"), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "tag list does not fit the result buffer");
  EXPECT_EQ(reg_tags_list_json_page("huge", 0, nullptr, nullptr, out_last, sizeof out_last),
            nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "tag list does not fit the result buffer");
  EXPECT_STREQ(out_last, "");
  EXPECT_EQ(quendral::s_result, before);

  int has_more = 0;
  // With has_more to report the cut, the same oversized listing now succeeds with a shortened
  // page.
  const char* doc =
      reg_tags_list_json_page("huge", 0, nullptr, &has_more, out_last, sizeof out_last);
  ASSERT_NE(doc, nullptr);
  const std::size_t len = std::strlen(doc);
  std::vector<std::string> first = json_strings(doc, "tags");
  // The two bounds require a page that is well filled and yet cut short.
  ASSERT_GT(first.size(), 2400u);
  ASSERT_LT(first.size(), all.size());
  EXPECT_EQ(has_more, 1);
  EXPECT_EQ(out_last, first.back());
  // The next name, escaped and quoted after a comma, would not have fitted.
  EXPECT_LE(len, quendral::kResultCapacity - 1);
  // A comma, two quotes, four digits and 246 escapes of six bytes add 1483 bytes; one byte of the
  // capacity is left for the terminator.
  EXPECT_GT(len + 1 + 2 + 4 + 246 * 6, quendral::kResultCapacity - 1);

  // Copied because out_last is also the output buffer of the next call.
  const std::string cursor = out_last;
  std::vector<std::string> rest = json_strings(
      reg_tags_list_json_page("huge", 0, cursor.c_str(), &has_more, out_last, sizeof out_last),
      "tags");
  EXPECT_EQ(has_more, 0);
  first.insert(first.end(), rest.begin(), rest.end());
  // The two pages joined must equal the full list, with no name lost or repeated at the cut.
  EXPECT_EQ(first, all);
}

}  // namespace
