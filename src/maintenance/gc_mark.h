// The mark of a garbage collection: every manifest body of every repository
// is read, and the blob digests it names (config, layers, and the entries of
// "manifests") are recorded. The mark is complete or it fails: a body that
// exists but cannot be read, or a digest that cannot be recorded, fails it,
// and then nothing may be swept. A body that reads but is not a JSON object
// names nothing.
#pragma once

#include <string>

#include "maintenance/digest_set.h"
#include "maintenance/gc_run.h"

namespace quendral {

struct mark_outcome {
  enum class status {
    complete,
    cancelled,
    unwalkable,       // a directory below "repositories" cannot be listed
    unlocked,         // a repository's lock cannot be taken
    unlistable,       // a manifests directory exists but cannot be listed
    unreadable,       // a manifest body exists but cannot be read
    too_large,        // a manifest body is larger than a whole-file read
    out_of_memory,    // a digest or a parsed body could not be held
  };
  status result = status::complete;
  std::string repository;  // where the mark failed
  std::string hex;         // the manifest, when one is concerned
};

// Records in marked the digests that the bodies name. Runs the periodic
// check of run every kCheckEvery bodies and stops when it is cancelled. A
// real run also removes, from the manifests directories it lists, the
// temporary files of writes cut short that are kStaleUploadSeconds old.
mark_outcome gc_mark(gc_run& run, digest_set& marked);

// Records the digests that one manifest body names. False only when a
// digest, or the parsed body, could not be held in memory.
bool mark_manifest_body(std::string_view body, digest_set& marked);

}  // namespace quendral
