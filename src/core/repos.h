// Repository discovery: a repository is a directory below "repositories"
// that holds a "_manifests" directory; names with "/" nest.
#pragma once

#include <string>
#include <vector>

namespace quendral {

// Appends the names of the repositories found below dir_path, depth first in
// directory order (a repository before those nested inside it). prefix is
// the repository name of dir_path ("" at the top). The walk descends as far
// as a valid repository name can reach and walks each directory once: one
// reached again through a symbolic link is named if it is a repository, but
// not walked again. Its stack use does not grow with the depth.
void collect_repos_recursive(const char* dir_path, const std::string& prefix,
                             std::vector<std::string>& names, int depth = 0,
                             std::string* unlistable = nullptr);

// Every repository of the store, in walk order. When unlistable is given,
// it receives the path, below the repositories directory, of the first
// place that is there but could not be listed or examined (a directory that
// cannot be read or searched, an entry or a "_manifests" whose stat fails
// for another reason than its absence), so that repositories there may be
// missing; it stays empty when the walk saw everything.
std::vector<std::string> collect_repos(std::string* unlistable = nullptr);

}  // namespace quendral
