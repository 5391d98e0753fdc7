// What a network file system must give a store that several machines share,
// checked from the mount that holds the store's root: `quendral gc` and
// `quendral serve` warn at start when something is missing.
#pragma once

#include <string>
#include <vector>

namespace quendral::cli {

// One line per missing need of the file system that holds root; none on a
// local file system, or when nothing that can be seen is missing.
std::vector<std::string> shared_mount_problems(const std::string& root);

// Prints each problem to standard error as "quendral <command>: warning: ".
void warn_about_shared_mount(const std::string& root, const char* command);

}  // namespace quendral::cli
