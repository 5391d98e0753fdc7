// The tag list of one repository: its tags with a readable link, sorted,
// one page at a time.
#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/json.h"
#include "core/tag_walk.h"
#include "core/validate.h"
#include "query/listing_page.h"

namespace quendral {

namespace {

// {"name":<repo>,"tags":[ for a repository name of at most 255 bytes.
std::string tag_list_opening(const char* repo_name) {
  char text[2048];
  json_writer opening(text, sizeof text);
  opening.raw("{\"name\":").str(repo_name).raw(",\"tags\":[");
  // Copies exactly the bytes written, as the buffer ends with this call.
  return std::string(text, opening.size());
}

const char* tags_page(const char* repo_name, const page_request& req) {
  // Comes before every check, so the caller's page outputs are reset even when the call fails.
  reset_page_outputs(req);
  if (repo_name == nullptr) {
    set_error(REG_ERROR_INVALID, "repo_name is NULL");
    return nullptr;
  }
  if (!require_ready()) return nullptr;
  if (!repo_name_valid(repo_name)) {
    set_error(REG_ERROR_INVALID, "invalid repository name");
    return nullptr;
  }
  std::vector<std::string> names;
  tag_dir(repo_name).for_each([&](tag_entry& tag) {
    // The link's text is not used here; being readable is enough for a tag to be listed.
    if (tag.link()) names.push_back(tag.name());
    return true;
  });
  return write_listing_page(names, tag_list_opening(repo_name), req,
                            "tag list does not fit the result buffer");
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_tags_list_json_page(const char* repo_name, int n, const char* last,
                                               int* out_has_more, char* out_last,
                                               uint64_t out_last_size) {
  return api_guard<const char*>(nullptr, [&] {
    return tags_page(repo_name, {n, last, out_has_more, out_last, out_last_size});
  });
}

// Goes through the same tags_page with a default request, so the checks and the choice of tags
// cannot drift from those of the paged call.
REG_EXPORT const char* reg_tags_list_json(const char* repo_name) {
  return api_guard<const char*>(nullptr, [&] { return tags_page(repo_name, {}); });
}
