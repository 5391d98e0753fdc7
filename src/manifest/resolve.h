// Reference resolution: a tag or digest reference of one repository becomes
// the 64-hex digest of a manifest, from the small link files alone.
#pragma once

#include "core/tag_walk.h"

namespace quendral {

// True when repo_name is a valid repository name; otherwise sets "invalid
// repository name".
bool require_repo_name(const char* repo_name);

// Resolves reference within repo_name (already validated) into out_hex (65
// bytes: 64 digits and a NUL). A digest reference must be valid and its
// revision link or body file present; a tag must hold a valid link, whether
// or not its manifest is still stored. False with the message set when it
// does not resolve. A change that holds the repository's lock reads a tag
// link fresh: another client may have moved the tag just before.
bool manifest_resolve(const char* repo_name, const char* reference, char* out_hex,
                      link_reading how = link_reading::cached);

}  // namespace quendral
