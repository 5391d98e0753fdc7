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
  expect_document(reg_catalog_json(0, nullptr),
                  R"({"repositories":["Z","a","a/b","b","deep/1/2/3/4/5/6/7/8/9/10","x/y"]})");
  expect_document(reg_catalog_json(2, "a"), R"({"repositories":["a/b","b"]})");
}

TEST_F(QueryCatalog, PagesWalkThousandsOfRepositoriesWithoutLossOrRepetition) {
  std::vector<std::string> expected;
  for (int i = 0; i < 2500; ++i) {
    char repo[32];
    std::snprintf(repo, sizeof repo, i % 3 == 0 ? "ns%d/app" : "r%d", i);
    tree.repo(repo);
    expected.push_back(repo);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(json_strings(reg_catalog_json(0, nullptr), "repositories"), expected);
  EXPECT_EQ(walk_pages(reg_catalog_json_page, "repositories", 97), expected);
}

TEST_F(QueryCatalog, NotInitialised) {
  tree.repo("a");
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
    all.push_back(prefix + std::string(246, '\x1f'));
    tree.repo(all.back());
  }
  const std::string before = reg_catalog_json(1, nullptr);
  EXPECT_EQ(reg_catalog_json(0, nullptr), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), "catalog does not fit the result buffer");
  EXPECT_EQ(quendral::s_result, before);
  EXPECT_EQ(walk_pages(reg_catalog_json_page, "repositories", 10000), all);
}

}  // namespace
