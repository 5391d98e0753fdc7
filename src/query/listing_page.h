// One page of a sorted name listing (the catalog or a tag list) and the
// document that carries it: an opening text, a JSON array of the page's
// names, and "]}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendral {

// What the caller asked for, and where the page's facts go.
struct page_request {
  int n = 0;                    // page size; 0 or less: no limit
  const char* last = nullptr;   // cursor; NULL or "": from the start
  int* out_has_more = nullptr;  // may be NULL
  char* out_last = nullptr;     // may be NULL
  std::uint64_t out_last_size = 0;

  bool out_last_usable() const { return out_last != nullptr && out_last_size != 0; }
};

// Sets out_has_more to 0 and empties a usable out_last, as every call does
// before it looks at its arguments.
void reset_page_outputs(const page_request& req);

// The half-open range [begin, end) of the sorted names that the page holds.
struct page_range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The page that starts after the cursor and holds at most n names.
page_range select_page(const std::vector<std::string>& sorted, int n, const char* last);

// Sorts names byte-wise, cuts out the page and writes opening, the page's
// names and "]}" into the result buffer, then the outputs.
//
// A page that would not fit the result buffer ends at the last whole name
// that fits, when the caller can be told so through out_has_more; a caller
// without that output gets a failure (too_long_message) instead of a
// silently shortened listing. Returns the result buffer, or nullptr with
// the message set; on failure the result buffer and the outputs are left as
// they are.
const char* write_listing_page(std::vector<std::string>& names, std::string_view opening,
                               const page_request& req, const char* too_long_message);

}  // namespace quendral
