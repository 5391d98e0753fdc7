// The check after a cut, on the store as the replayed journal left it:
// every acknowledged operation is there whole, the one under way at the cut
// is there either way but never torn, every tag the store lists resolves to
// a body whose digest matches, and every blob that a stored manifest names
// is there with its bytes.
#pragma once

#include <string>
#include <vector>

#include "journal.h"

namespace powercut {

struct check_result {
  long acked = 0;      // operations acknowledged before the cut
  long tags = 0;       // (repository, tag) pairs checked
  long manifests = 0;  // (repository, digest) pairs checked
  long blobs = 0;      // blobs checked
  std::vector<std::string> failures;
};

// Checks the store that reg_storage_init has opened against the report.
check_result check_store(const journal& report);

}  // namespace powercut
