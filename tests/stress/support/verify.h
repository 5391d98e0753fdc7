// The checks a test makes on a store that its children have left: the audit
// of the tree, the queries through the library, and a collection that must
// keep every blob a stored manifest names.
#pragma once

#include <string>
#include <vector>

#include "stress/support/audit.h"

namespace quendral_stress {

// Audits the tree below root and, with the store opened on it, its queries.
// Returns the audit; its problems include those of the queries.
store_audit verify_store(const std::string& root);

// Ages every upload file past the collection's cut-off, runs a collection
// and checks that it removed no blob a stored manifest named. Returns the
// problems found, from the audits before and after the collection too.
std::vector<std::string> verify_collection(const std::string& root);

// The problems, one per line, for a failure message.
std::string lines(const std::vector<std::string>& problems);

}  // namespace quendral_stress
