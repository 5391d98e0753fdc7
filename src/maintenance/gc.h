// One garbage collection: the stale-upload clean-up, the count, the mark
// and the sweep, published through the progress file and stopped by the
// cancel marker.
#pragma once

#include "maintenance/digest_set.h"

namespace quendral {

// reg_gc_json with the set that the mark fills given by the caller.
const char* gc_collect(bool dry_run, digest_set& marked);

}  // namespace quendral
