// The catalog: every repository of the store, sorted, one page at a time.
#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/repos.h"
#include "query/listing_page.h"

namespace quendral {

namespace {

const char* catalog_page(const page_request& req) {
  reset_page_outputs(req);
  if (!require_ready()) return nullptr;
  std::vector<std::string> names = collect_repos();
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
