#include "query/listing_page.h"

#include <algorithm>
#include <cstdio>

#include "core/context.h"
#include "core/json.h"
#include "query/json_measure.h"

namespace quendral {

namespace {

constexpr std::string_view kClosing = "]}";

// The bytes a name adds to the array: its escaped text between quotes, and
// a comma before every name but the first.
std::size_t element_length(const std::string& name, bool first) {
  return json_measure().comma_if(!first).str(name).size();
}

// The end of the longest run of the page's names, from its first, whose
// elements fit in room bytes.
std::size_t fitting_end(const std::vector<std::string>& names, page_range page, std::size_t room) {
  std::size_t used = 0;
  for (std::size_t i = page.begin; i < page.end; ++i) {
    used += element_length(names[i], i == page.begin);
    if (used > room) return i;
  }
  return page.end;
}

}  // namespace

void reset_page_outputs(const page_request& req) {
  if (req.out_has_more != nullptr) *req.out_has_more = 0;
  if (req.out_last_usable()) req.out_last[0] = '\0';
}

page_range select_page(const std::vector<std::string>& sorted, int n, const char* last) {
  page_range page;
  if (last != nullptr && last[0] != '\0') {
    // The page begins with the first name that sorts strictly after the
    // cursor, which need not be a listed name.
    auto after = std::upper_bound(
        sorted.begin(), sorted.end(), std::string_view(last),
        [](std::string_view cursor, const std::string& name) { return cursor < name; });
    page.begin = static_cast<std::size_t>(after - sorted.begin());
  }
  std::size_t left = sorted.size() - page.begin;
  page.end = page.begin + (n > 0 ? std::min(static_cast<std::size_t>(n), left) : left);
  return page;
}

const char* write_listing_page(std::vector<std::string>& names, std::string_view opening,
                               const page_request& req, const char* too_long_message) {
  sort_str(names);
  page_range page = select_page(names, req.n, req.last);

  // The text may fill the result buffer but for its terminating NUL.
  const std::size_t capacity = kResultCapacity - 1;
  const std::size_t frame = opening.size() + kClosing.size();
  std::size_t fit = frame > capacity ? page.begin : fitting_end(names, page, capacity - frame);
  if (fit < page.end) {
    // A shortened page needs out_has_more to say so, and at least one name
    // for the caller to go on from.
    if (req.out_has_more == nullptr || fit == page.begin) {
      set_error(REG_ERROR_TOO_LARGE, "%s", too_long_message);
      return nullptr;
    }
    page.end = fit;
  }

  json_writer doc;
  doc.raw(opening);
  for (std::size_t i = page.begin; i < page.end; ++i) doc.comma_if(i != page.begin).str(names[i]);
  doc.raw(kClosing);

  if (req.out_has_more != nullptr) *req.out_has_more = page.end < names.size() ? 1 : 0;
  if (page.begin < page.end && req.out_last_usable())
    std::snprintf(req.out_last, req.out_last_size, "%s", names[page.end - 1].c_str());
  return s_result;
}

}  // namespace quendral
