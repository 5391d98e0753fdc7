// A retention pass whose document lists every selected tag. The library's
// document names at most 500; the rest are found by dry runs that each spare
// (through this invocation's protection rules) the tags already listed.
#pragma once

#include <string>

namespace quendral::cli {

struct retention_policy {
  int keep = 0;
  int days = 0;
  bool include_latest = false;
  bool dry_run = false;
};

// One pass of the library; truncated says its "deleted" array was cut.
std::string retention_pass(const retention_policy& policy, bool& truncated);

// The document of the pass with "deleted" holding every selected tag. The
// tags are gathered before anything is deleted; when they cannot all be
// spared within the rule text's capacity, the call fails having deleted
// nothing. user_rules are the rules in force for the invocation.
std::string retention_listing_all(const retention_policy& policy, const std::string& user_rules);

}  // namespace quendral::cli
