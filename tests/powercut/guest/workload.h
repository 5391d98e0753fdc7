// The guest's workload: pushes (blob uploads in chunks, then a manifest put
// with a tag), tag moves, deletions by tag and by digest and of whole
// repositories, chosen at random from a seed, one at a time with now and
// then a pause of up to 100 ms, as a client's, until the power goes. Each
// operation is reported on the channel as it begins and again once the
// library has returned success.
#pragma once

#include <cstdint>
#include <string>

#include "channel.h"

namespace powercut {

// Runs at most max_ops operations on the store at root; returns 0 when
// they all succeeded, 1 when a call failed (reported as "error").
int run_workload(const std::string& root, std::uint64_t seed, long max_ops, channel& out);

}  // namespace powercut
