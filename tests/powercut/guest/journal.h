// What the guest reported before the cut, read back for the check: each
// operation as it began ("begin SEQ KIND ARGS...") and whether its success
// was acknowledged ("ack SEQ"), and the store that the acknowledged
// operations describe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace powercut {

// One operation of the workload, in the words of its report line:
//   blob DIGEST SIZE                 an upload finished under DIGEST
//   put REPO TAG DIGEST BLOB...      a manifest stored and tagged
//   untag REPO TAG                   a tag deleted
//   delete REPO DIGEST               a manifest deleted by digest
//   rmrepo REPO                      a repository deleted
struct operation {
  long seq = 0;
  std::vector<std::string> words;  // the kind first, then its arguments

  const std::string& kind() const { return words.at(0); }
  std::string text() const;
  static std::optional<operation> parse(long seq, std::string_view text);
};

struct journal {
  std::vector<operation> acked;
  std::optional<operation> in_flight;  // begun, never acknowledged
  std::vector<std::string> errors;     // calls the workload saw fail
  std::map<std::string, std::int64_t> blob_sizes;  // every blob it began

  // The lines of a report; a last line without its line feed was cut off
  // and is ignored.
  static journal read(std::string_view report);
};

// The store as a sequence of operations leaves it.
struct store_model {
  std::map<std::string, std::map<std::string, std::string>> tags;  // repo: tag -> digest
  std::map<std::string, std::set<std::string>> manifests;          // repo: digests
  std::map<std::string, std::vector<std::string>> blobs_of;        // manifest: its blobs
  std::set<std::string> blobs;

  void apply(const operation& op);
  std::string tag(const std::string& repo, const std::string& tag) const;
  bool has_manifest(const std::string& repo, const std::string& digest) const;
};

}  // namespace powercut
