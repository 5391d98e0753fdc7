// The tags of a repository: the directories of its tags directory whose tag
// link file can be read. What a link must hold is each reader's own test.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quendral {

using tag_visitor = std::function<void(const std::string& tag, std::string_view link)>;

// Calls visit for each tag of the repository, in directory order, with the
// text read from its link. A repository without a tags directory has none.
void for_each_tag(const char* repo_name, const tag_visitor& visit);

}  // namespace quendral
