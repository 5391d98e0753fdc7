// The referrers index document: an OCI image index listing the manifests
// that refer to a subject.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quendral {

struct referrer {
  std::string hex;         // the 64 digits of its digest, the name of its body file
  std::string media_type;  // never empty
  std::int64_t size = 0;   // bytes of its body
  int tag_count = 0;       // tags in the store that name it
  std::string tag;         // the first of them
};

// Writes the index of the referrers, given in digest order, into the result
// buffer. Returns the result buffer, or nullptr (the buffer untouched, the
// message set) when the index does not fit.
const char* write_referrers_index(const std::vector<referrer>& referrers);

}  // namespace quendral
