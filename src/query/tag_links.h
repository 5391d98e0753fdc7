// The tags of a repository: the directories of its tags directory whose tag
// link file can be read. What a link must hold is each reader's own test.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quendral {

// Room for a tag link read: the 71-byte link and whatever follows it, up to
// 127 bytes.
inline constexpr std::size_t kTagLinkReadSize = 128;

using tag_visitor = std::function<void(const std::string& tag, std::string_view link)>;

// Calls visit for each tag of the repository, in directory order, with the
// text read from its link. A repository without a tags directory has none.
void for_each_tag(const char* repo_name, const tag_visitor& visit);

}  // namespace quendral
