// Claims on stored blobs: what keeps a blob that a push or an upload has
// just named safe from a collection whose mark has not seen the manifest
// that names it. The sweep spares a blob modified shortly before the mark
// began or later (gc_run.h); a claim makes the blob count as modified now.
//
// A claim is a touch of the blob file. When the blob file cannot be changed
// (it belongs to another user, for instance), the claim is the modification
// time of an empty file _gc/claims/<hex> instead, made or refreshed now, in
// the state directory that every writer of the store shares. The sweep
// takes the later of the two times, and a collection removes claim files
// too old to spare anything, so no claim outlives its use, whatever process
// made it and however it ended.
#pragma once

#include <cstdint>
#include <string_view>

namespace quendral {

class dir_syncs;

enum class claim_result { claimed, gone, failed };

// Claims the blob of a validated digest reference. Call it holding the
// blob claim lock shared, once the blob has been found. gone: the blob file
// no longer exists; failed: neither the blob file nor a claim file could
// be changed. With durable, the claim is synced (the blob file's time, or
// the claim file) and the directories it changed are recorded there; a
// claim made only to hold a collection that runs now off is not: no
// collection outlives a power cut.
claim_result claim_blob(const char* digest, dir_syncs* durable = nullptr);

// Removes the claim files last changed before the given wall-clock time
// (nanoseconds), recording their directory in dirs. Takes the blob claim
// lock exclusively; failures are ignored.
void prune_claims(std::int64_t before_ns, dir_syncs& dirs);

}  // namespace quendral
