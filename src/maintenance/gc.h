// One garbage collection: the stale-upload clean-up, the count, the mark
// and the sweep, published through the progress file and stopped by the
// cancel marker.
#pragma once

#include "maintenance/digest_set.h"
#include "maintenance/gc_run.h"

namespace quendral {

struct mark_outcome;

// Sets the message for a mark that did not complete.
void report_mark_failure(const mark_outcome& m);

// reg_gc_json with the set that the mark fills given by the caller. With
// during_uploads, uploads in progress do not stop the run; ages are checked
// already (reg_gc_with_ages_json).
const char* gc_collect(bool dry_run, digest_set& marked, bool during_uploads = false,
                       gc_ages ages = {});

}  // namespace quendral
