/*
 * Reads the catalog or a repository's tags from the library, which hands them out in pages of
 * JSON. all_pages follows the pages by passing the last name of one as the start of the next;
 * whole_listing then merges them into one document and all_repositories into a plain vector. Names
 * are handled with explicit lengths, as they may be arbitrary bytes.
 */
#include "listing.h"

#include "command.h"
#include "json_doc.h"

#include <quendral/reg_storage.h>

namespace quendral::cli {

namespace {

const char* names_key(const listing& what) {
  return what.is_catalog() ? "repositories" : "tags";
}

std::vector<std::string> page_names(const page& p, const listing& what) {
  json_doc parsed = parse_library_json(p.document);
  yyjson_val* array = yyjson_obj_get(yyjson_doc_get_root(parsed.get()), names_key(what));
  // A document that failed to parse ends up here too, since null passes through the lookups above.
  if (!yyjson_is_arr(array)) fail("the library returned a listing that does not parse");
  std::vector<std::string> names;
  std::size_t i, max;
  yyjson_val* name;
  yyjson_arr_foreach(array, i, max, name) {
    names.emplace_back(yyjson_get_str(name), yyjson_get_len(name));
  }
  return names;
}

// Every page from last on, in order.
std::vector<page> all_pages(const listing& what, std::string last) {
  std::vector<page> pages;
  for (;;) {
    // A count of 0 leaves the page size to the library.
    pages.push_back(fetch_page(what, 0, last));
    const page& p = pages.back();
    if (!p.has_more) return pages;
    // Each page has to end at a new name. If a page asked for after "m" ended at "m" again, the
    // loop would fetch it forever.
    if (p.last.empty() || p.last == last) fail("the listing does not advance past " + last);
    last = p.last;
  }
}

}  // namespace

page fetch_page(const listing& what, int n, const std::string& last) {
  int has_more = 0;
  char end[4096];
  const char* doc =
      what.is_catalog()
          ? reg_catalog_json_page(n, last.c_str(), &has_more, end, sizeof end)
          : reg_tags_list_json_page(what.repo.c_str(), n, last.c_str(), &has_more, end,
                                    sizeof end);
  // Comes before the page is built, because a std::string must not be constructed from null.
  check(doc);
  return page{doc, has_more != 0, end};
}

std::string whole_listing(const listing& what, const std::string& last) {
  std::vector<page> pages = all_pages(what, last);
  // Returned untouched, which spares parsing and keeps the library's own formatting.
  if (pages.size() == 1) return pages.front().document;

  yyjson_mut_val* root;
  json_mut_doc doc = new_object_document(&root);
  if (!what.is_catalog()) {
    yyjson_mut_obj_add_strncpy(doc.get(), root, "name", what.repo.data(), what.repo.size());
  }
  yyjson_mut_val* array = yyjson_mut_arr(doc.get());
  yyjson_mut_obj_add_val(doc.get(), root, names_key(what), array);
  for (const page& p : pages) {
    for (const std::string& name : page_names(p, what)) {
      // The bytes are copied into the document, as the vector from page_names is gone after the
      // inner loop.
      yyjson_mut_arr_add_strncpy(doc.get(), array, name.data(), name.size());
    }
  }
  return write_json(doc.get(), false);
}

std::vector<std::string> all_repositories() {
  std::vector<std::string> out;
  for (const page& p : all_pages(listing{}, "")) {
    for (std::string& name : page_names(p, listing{})) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace quendral::cli
