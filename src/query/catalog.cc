// The catalog: every repository of the store, sorted, one page at a time.
#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/repo_pages.h"
#include "core/repos.h"
#include "query/listing_page.h"

namespace quendral {

namespace {

const char* catalog_page(const page_request& req) {
  reset_page_outputs(req);
  if (!require_ready()) return nullptr;
  // A page of n names walks only as far as its n names and one more, to
  // tell whether more follow; without n the whole store is listed.
  std::vector<std::string> names =
      req.n > 0 ? repos_after(req.last == nullptr ? "" : req.last,
                              static_cast<std::size_t>(req.n) + 1)
                : collect_repos();
  return write_listing_page(names, "{\"repositories\":[", req,
                            "catalog does not fit the result buffer");
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_catalog_json_page(int n, const char* last, int* out_has_more,
                                             char* out_last, uint64_t out_last_size) {
  return api_guard<const char*>(
      nullptr, [&] { return catalog_page({n, last, out_has_more, out_last, out_last_size}); });
}

REG_EXPORT const char* reg_catalog_json(int n, const char* last) {
  return api_guard<const char*>(nullptr, [&] { return catalog_page({.n = n, .last = last}); });
}
