// The catalog and tag lists, page by page or whole.
#pragma once

#include <string>
#include <vector>

namespace quendral::cli {

// What to list: the catalog, or the tags of repo.
struct listing {
  bool catalog = true;
  std::string repo;
  bool is_catalog() const { return catalog; }
};

struct page {
  std::string document;
  bool has_more = false;
  std::string last;  // the name that ends the page
};

// At most n names (n <= 0: as many as the library returns) after last.
page fetch_page(const listing& what, int n, const std::string& last);

// Every name after last, page after page, as one document of the same form
// as a page. A listing that fits one page comes back as the library wrote it.
std::string whole_listing(const listing& what, const std::string& last);

// The names of every repository in the store.
std::vector<std::string> all_repositories();

}  // namespace quendral::cli
