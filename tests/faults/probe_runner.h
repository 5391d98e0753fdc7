// Running the permission probe (permission_probe.cc) as a user that is not
// root: as "nobody" through setpriv when the test runs as root, else as the
// user running the test. Root ignores file modes, so only such a user
// shows what a mode forbids.
#pragma once

#include <string>
#include <vector>

namespace quendral_fault {

struct probe_result {
  int rc = 99;
  std::string message;
  std::string id;
};

// Runs argv and returns what it printed on its standard output.
std::string output_of(const std::vector<std::string>& argv);

bool as_root();
bool setpriv_found();

// Runs the probe on root with the operation and its arguments.
probe_result run_probe(const std::string& root, const std::vector<std::string>& args);

}  // namespace quendral_fault
