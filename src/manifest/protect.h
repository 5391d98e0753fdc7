// Tag protection: the operator's rule text in s_protect names the tags that
// may be created and pushed again unchanged, but never moved or deleted.
//
// The text is a list of rules separated by "," or ";". Each rule, trimmed of
// blanks (space, tab), is "repo-pattern:tag-pattern", or "repo/tag-pattern"
// split at its last "/", or a bare tag pattern for every repository. In a
// pattern "*" matches any run of bytes ("/" included) and every other byte
// only itself. The text is parsed anew on every check.
#pragma once

#include <string_view>

namespace quendral {

// True when the whole text matches the pattern.
bool glob_match(std::string_view pattern, std::string_view text);

// True when some rule covers (repo_name, tag). Call only while the rule text
// is not empty (protection_active()).
bool protect_match(std::string_view repo_name, std::string_view tag);

// True when any rule text is set.
bool protection_active();

// protection_active() && protect_match(repo_name, tag).
bool tag_protected(std::string_view repo_name, std::string_view tag);

}  // namespace quendral
