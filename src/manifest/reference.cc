/*
 * Sorts references by prefix alone, so a malformed digest is still a digest reference, never a tag
 * name.
 */
#include "manifest/reference.h"

#include "core/digest_text.h"

namespace quendral {

bool is_digest_reference(std::string_view reference) { return has_digest_prefix(reference); }

bool tag_storable(std::string_view tag) {
  return !tag.empty() && tag.size() <= kTagMax && tag != "." && tag != ".." &&
         tag.find('/') == std::string_view::npos;
}

}  // namespace quendral
