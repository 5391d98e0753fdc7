// The blob store as garbage collection walks it: blobs/sha256/<p>/<hex>.
// Entries of other forms are neither counted nor removed.
#pragma once

#include "core/fs.h"
#include "maintenance/digest_set.h"
#include "maintenance/gc_run.h"

namespace quendral {

// Whether the sweep of run leaves a blob file alone whatever the mark found:
// it was modified since shortly before the mark began (a push the mark did
// not see may be about to name it).
bool gc_spared(const gc_run& run, const file_info& info);

// The number of blob files in the store.
int gc_count_blobs();

// Removes (in a dry run, counts) every blob file that marked does not hold,
// and, in a real run, the prefix directories left empty. Runs the periodic
// check of run every kCheckEvery blobs and stops when it is cancelled.
void gc_sweep(gc_run& run, const digest_set& marked);

}  // namespace quendral
