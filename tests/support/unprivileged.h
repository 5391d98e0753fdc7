// Test support: running library calls where file modes bind. Root ignores
// them, so as root the calls run in a child that has become an unprivileged
// user owning the store.
#pragma once

#include <functional>
#include <string>

namespace quendral_test {

// Gives root and the whole tree below it to the user "nobody", so that only
// modes decide what that user may do there.
void hand_to_nobody(const std::string& root);

// Runs work in a child process with the store opened on root, and returns
// the text work returned. As root the whole tree below root is first given
// to the user "nobody", whom the child becomes; otherwise the child runs as
// the user running the test, who owns the store. The store is closed in the
// calling process while the child runs and opened again afterwards. A child
// that cannot do this returns a text that begins with "child failed".
std::string run_as_unprivileged_owner(const std::string& root,
                                      const std::function<std::string()>& work);

}  // namespace quendral_test
