// Repository discovery one page at a time: the repositories of the store in
// byte order, from the first that sorts after a cursor, walking only what
// the page needs. A directory's names all sort after the directory's own
// name, so the walk keeps the directories it has seen but not entered in a
// heap by name and always enters the smallest: names come out in order, and
// the walk stops once it holds the page. Subtrees whose every name sorts
// before the cursor are never entered. The cost of a page is the listings
// of the directories whose names lead to it, not the size of the store.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quendral {

// Up to count repository names that sort strictly after last ("": from the
// first), in byte order. As collect_repos, a directory reached again
// through a symbolic link is named if it is a repository but not entered
// again.
std::vector<std::string> repos_after(const std::string& last, std::size_t count);

}  // namespace quendral
