// Paginated listings followed page by page, for the catalog and tag list
// tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_doc.h"

namespace quendral_test {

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

}  // namespace quendral_test
