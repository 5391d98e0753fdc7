// A random mix of what a registry does to a store (pushes of blobs and
// manifests, tag moves, deletions by tag, digest and repository, blob
// deletions, cancelled uploads, collections, retention passes, pulls and
// listings), drawn from a seeded generator over a small set of names so
// that processes sharing a root keep meeting on the same tags and digests.
//
// Every call is judged: it succeeds, or it fails with one of the messages
// that it may give when other processes work on the same store. Any other
// outcome, and any pulled body that does not hash to its digest, is written
// to the log as one line "<operation>: <what happened>".
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quendral_stress {

struct universe {
  std::vector<std::string> repos;
  std::vector<std::string> tags;
  std::vector<std::string> layers;  // blob contents that manifests name
  std::vector<std::string> loose;   // blob contents no manifest names
  std::string protected_tag;        // covered by the protection rule

  // The universe of the stress suites; its blobs share a few prefix
  // directories, so that blob removals and pushes meet there too.
  static universe standard();
};

struct workload_options {
  bool collections = true;  // include collections and retention passes
  bool removals = true;     // include deletions of tags, digests and repositories
};

class workload {
 public:
  workload(const universe& names, std::uint64_t seed, int log_fd, workload_options options = {});

  // Runs one operation; returns false when it logged a problem.
  bool step();
  int steps() const { return steps_; }

 private:
  const std::string& pick(const std::vector<std::string>& from);
  int below(int n);
  void problem(const std::string& op, const std::string& text);
  void expect(const std::string& op, int rc, const std::vector<std::string>& allowed);

  void push_image();
  void delete_tag();
  void delete_digest();
  void delete_repo();
  void loose_blob();
  void cancelled_upload();
  void collect();
  void retention();
  void pull();
  void listings();

  const universe& names_;
  workload_options options_;
  std::mt19937_64 rng_;
  int log_fd_;
  int steps_ = 0;
  bool clean_ = true;
  std::vector<std::pair<std::string, std::string>> pushed_;  // repository, digest
};

// Opens the store on root and runs up to max_steps operations with log
// lines appended to log_path; writes "steps <n>" at the end. The body of a
// forked child: returns 0 when nothing was logged.
int run_workload(const std::string& root, const universe& names, std::uint64_t seed,
                 const std::string& log_path, int max_steps, workload_options options = {});

// The lines of a workload log: problems, and the total of its "steps" lines.
struct workload_log {
  std::vector<std::string> problems;
  long long steps = 0;
};
workload_log read_workload_log(const std::string& log_path);

}  // namespace quendral_stress
