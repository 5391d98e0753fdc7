/*
 * Checks the catalog listing, whole and in pages, against repositories laid out directly in a
 * temporary store. The expected lists are in byte order, the order in which pages must continue
 * from their cursor. Failing calls are checked for their error text and for leaving the previous
 * document in the shared result buffer.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "query/listing_pages.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_test;

using QueryCatalog = store_test;

TEST_F(QueryCatalog, EmptyOrMissingRepositoriesDirectory) {
  expect_document(reg_catalog_json(0, nullptr), R"({"repositories":[]})");
  std::filesystem::remove_all(at("repositories"));
  // The outputs start with wrong values, so the checks below pass only if the call itself resets
  // them.
  int has_more = 1;
  char out_last[8] = "stale";
  expect_document(reg_catalog_json_page(5, nullptr, &has_more, out_last, sizeof out_last),
                  R"({"repositories":[]})");
  EXPECT_EQ(has_more, 0);
  EXPECT_STREQ(out_last, "");
}

TEST_F(QueryCatalog, ListsNestedRepositoriesSorted) {
  for (const char* repo : {"b", "a/b", "a", "x/y", "Z", "deep/1/2/3/4/5/6/7/8/9/10"})
    tree.repo(repo);
  // Intermediate levels and things that only look like repositories are not.
  make_dirs(at("repositories/empty/level"));
  write_text(at("repositories/plain-file"), "");
  write_text(at("repositories/fake/_manifests"), "a file, not a directory");
  // Byte order puts "Z" (0x5A) before "a" (0x61).
  expect_document(reg_catalog_json(0, nullptr),
                  R"({"repositories":["Z","a","a/b","b","deep/1/2/3/4/5/6/7/8/9/10","x/y"]})");
  // The cursor itself is left out: two names after "a" are "a/b" and "b".
  expect_document(reg_catalog_json(2, "a"), R"({"repositories":["a/b","b"]})");
}

TEST_F(QueryCatalog, PagesWalkThousandsOfRepositoriesWithoutLossOrRepetition) {
  std::vector<std::string> expected;
  for (int i = 0; i < 2500; ++i) {
    char repo[32];
    // Every third name is nested: 0 gives "ns0/app", 1 gives "r1".
    std::snprintf(repo, sizeof repo, i % 3 == 0 ? "ns%d/app" : "r%d", i);
    tree.repo(repo);
    expected.push_back(repo);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(json_strings(reg_catalog_json(0, nullptr), "repositories"), expected);
  // 97 does not divide 2500, so the walk takes 25 full pages and a last one of 75 names.
  EXPECT_EQ(walk_pages(reg_catalog_json_page, "repositories", 97), expected);
}

// A page walks the tree in name order: nested names among their neighbours
// ("a-b" before "a/b", "a/b-c" before "a/b/c", "a/bb" before "a0"), cursors
// that are not names, and levels without a repository of their own.
TEST_F(QueryCatalog, APageFromAnyCursorIsTheWholeListCutAtIt) {
  const std::vector<std::string> repos = {"a",   "a-b", "a.b", "a/b",   "a/b-c", "a/b/c", "a/bb",
                                          "a0",  "b/x", "b/x/y", "c/d/e", "c/d/f", "z"};
  for (const std::string& repo : repos) tree.repo(repo);
  make_dirs(at("repositories/c/empty/level"));
  const std::vector<std::string> all = json_strings(reg_catalog_json(0, nullptr), "repositories");
  // The list must be right before it can serve as the reference that the pages are cut from.
  ASSERT_EQ(all, repos);
  std::vector<std::string> cursors = repos;
  for (const char* other : {"", "0", "a/", "a/a", "a/b/", "a/c", "b", "b/", "c", "c/d", "zz"})
    cursors.push_back(other);
  for (const std::string& cursor : cursors) {
    for (int n : {1, 2, 5, 100}) {
      SCOPED_TRACE(cursor + " n=" + std::to_string(n));
      // The first name strictly after the cursor, whether or not the cursor is a repository: "a/a"
      // with n = 2 expects "a/b" and "a/b-c", and "zz" expects nothing.
      auto from = std::upper_bound(all.begin(), all.end(), cursor);
      std::vector<std::string> expected(from, std::min(all.end(), from + n));
      int has_more = -1;
      char out_last[256];
      const char* doc = reg_catalog_json_page(n, cursor.c_str(), &has_more, out_last, sizeof out_last);
      EXPECT_EQ(json_strings(doc, "repositories"), expected);
      EXPECT_EQ(has_more, from + n < all.end() ? 1 : 0);
    }
  }
}

TEST_F(QueryCatalog, NotInitialised) {
  tree.repo("a");
  // Copied into a string, to be compared with the buffer after the failing calls.
  const std::string before = reg_catalog_json(0, nullptr);
  reg_storage_cleanup();
  int has_more = 1;
  char out_last[8] = "stale";
  EXPECT_EQ(reg_catalog_json_page(1, nullptr, &has_more, out_last, sizeof out_last), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
  EXPECT_EQ(has_more, 0);
  EXPECT_STREQ(out_last, "");
  EXPECT_EQ(reg_catalog_json(0, nullptr), nullptr);
  EXPECT_EQ(quendral::s_result, before);
}

// Repository directories whose names escape to six times their length, so
// that the whole catalog outgrows the result buffer.
TEST_F(QueryCatalog, ACatalogThatDoesNotFit) {
  std::vector<std::string> all;
  for (int i = 0; i < 3200; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04d", i);
    // Each name has 250 bytes and takes 4 + 6 * 246 = 1480 once escaped, so 3200 of them need over
    // 4.7 million bytes.
    all.push_back(prefix + std::string(246, '\x1f'));
    tree.repo(all.back());
  }
  const std::string before = reg_catalog_json(1, nullptr);
  EXPECT_EQ(reg_catalog_json(0, nullptr), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "catalog does not fit the result buffer");
  EXPECT_EQ(quendral::s_result, before);
  // A page of 10000 would hold the whole catalog, which does not fit, so the pages have to end
  // early and report that more follows.
  EXPECT_EQ(walk_pages(reg_catalog_json_page, "repositories", 10000), all);
}

}  // namespace
