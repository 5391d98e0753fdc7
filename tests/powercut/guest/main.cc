// The program that runs inside the power-cut guest, linked against the
// library:
//   powercut_guest work ROOT SEED CHANNEL [MAX_OPS]
//     runs the workload on the store at ROOT and reports each operation on
//     CHANNEL (a serial port, or - for standard output);
//   powercut_guest check ROOT REPORT CHANNEL
//     checks the store at ROOT against REPORT, what the workload reported
//     before the cut, and sends the findings to CHANNEL: a line
//     "FAIL ..." per failure, then "checked acked N tags N manifests N
//     blobs N in-flight N workload-errors N failures N".
#include <quendral/reg_storage.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "channel.h"
#include "check.h"
#include "journal.h"
#include "workload.h"

namespace {

int usage() {
  std::cerr << "usage: powercut_guest work ROOT SEED CHANNEL [MAX_OPS]\n"
               "       powercut_guest check ROOT REPORT CHANNEL\n";
  return 2;
}

int check(const std::string& root, const std::string& report_path, powercut::channel& out) {
  std::ifstream in(report_path, std::ios::binary);
  if (!in) {
    out.line("FAIL cannot read the report " + report_path);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  powercut::journal report = powercut::journal::read(text.str());
  if (reg_storage_init(root.c_str()) != 0) {
    out.line(std::string("FAIL reg_storage_init: ") + reg_storage_last_error());
    return 1;
  }
  powercut::check_result r = powercut::check_store(report);
  for (const std::string& f : r.failures) out.line("FAIL " + f);
  for (const std::string& e : report.errors) out.line("workload-error " + e);
  out.line("checked acked " + std::to_string(r.acked) + " tags " + std::to_string(r.tags) +
           " manifests " + std::to_string(r.manifests) + " blobs " + std::to_string(r.blobs) +
           " in-flight " + (report.in_flight ? report.in_flight->text() : "none") +
           " workload-errors " + std::to_string(report.errors.size()) + " failures " +
           std::to_string(r.failures.size()));
  return r.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string mode = argv[1], root = argv[2];
  powercut::channel out(argv[4]);
  if (!out.ok()) {
    std::perror(argv[4]);
    return 2;
  }
  if (mode == "work") {
    std::uint64_t seed = std::stoull(argv[3]);
    long max_ops = argc > 5 ? std::stol(argv[5]) : 1000000;
    return powercut::run_workload(root, seed, max_ops, out);
  }
  if (mode == "check") return check(root, argv[3], out);
  return usage();
}
