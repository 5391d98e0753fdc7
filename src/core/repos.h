// Repository discovery: a repository is a directory below "repositories"
// that holds a "_manifests" directory; names with "/" nest.
#pragma once

#include <string>
#include <vector>

namespace quendral {

// Appends the names of the repositories found below dir_path, depth first in
// directory order (a repository before those nested inside it). prefix is
// the repository name of dir_path ("" at the top). The walk descends as far
// as a valid repository name can reach, and never into a directory it is
// already inside, so it ends quickly on symbolic-link loops.
void collect_repos_recursive(const char* dir_path, const std::string& prefix,
                             std::vector<std::string>& names, int depth = 0,
                             std::string* unlistable = nullptr);

// Every repository of the store, in walk order. When unlistable is given,
// it receives the path, below the repositories directory, of the first
// directory that exists but could not be listed (so that repositories below
// it may be missing), and stays empty when the walk saw everything.
std::vector<std::string> collect_repos(std::string* unlistable = nullptr);

}  // namespace quendral
