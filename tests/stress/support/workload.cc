/*
 * Drives a store with a seeded random mix of pushes, pulls, deletions, collections and listings,
 * meant to run in several processes at once. Each step draws one operation and accepts only
 * success or the failures that other processes can rightly cause. Anything else becomes a line in
 * an append-only log and marks the step as not clean. The run's exit code tells whether all steps
 * were clean, and the log is read back afterwards for problems and step totals.
 */
#include "stress/support/workload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <quendral/reg_storage.h>

#include "core/unique_fd.h"
#include "stress/support/images.h"
#include "support/json_doc.h"
#include "support/temp_store.h"

namespace quendral_stress {

using quendral_test::json_doc;

using quendral_test::digest_of;
using quendral_test::hex_of;

// The lists are short, so processes sharing this universe keep meeting on the same names. Contents
// are found deterministically, so each process computes the same blobs.
universe universe::standard() {
  universe u;
  u.repos = {"app", "team/web", "team/web/cache"};
  u.tags = {"latest", "v1", "v2", "stable"};
  u.protected_tag = "stable";
  // Half the blobs in one prefix directory, the rest wherever they fall.
  u.layers = blob_contents("layer", 4, "0a");
  for (std::string& content : blob_contents("layer-any", 4)) u.layers.push_back(content);
  u.loose = blob_contents("loose", 3, "0a");
  return u;
}

workload::workload(const universe& names, std::uint64_t seed, int log_fd, workload_options options)
    : names_(names), options_(options), rng_(seed), log_fd_(log_fd) {}

// The list must not be empty, since below(0) would divide by zero.
const std::string& workload::pick(const std::vector<std::string>& from) {
  return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
}

// Gives 0 to n - 1 for a positive n. All random choices come through here, so the seed fixes the
// numbers drawn, though the store's answers can change which choices they feed.
int workload::below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

// The line is built whole and written with one call, so it reaches the append-mode log in one
// piece. The step is marked as not clean even when the write fails, so the exit code still tells.
void workload::problem(const std::string& op, const std::string& text) {
  std::string line = op + ": " + text + "\n";
  if (::write(log_fd_, line.data(), line.size()) < 0) {
    // The log is the only channel back to the test; nothing else to do.
  }
  clean_ = false;
}

// Messages must match an allowed one exactly, names and digests included. The checked call runs
// while the arguments are evaluated, so the last error read here is its own.
void workload::expect(const std::string& op, int rc, const std::vector<std::string>& allowed) {
  if (rc == 0) return;
  std::string message = reg_storage_last_error();
  if (std::find(allowed.begin(), allowed.end(), message) == allowed.end())
    problem(op, "failed with \"" + message + "\"");
}

bool workload::step() {
  clean_ = true;
  ++steps_;
  // The bounds are cumulative percentages: 34 for pushes, then 10, 7 and 2 for the three
  // deletions, 7 for loose blobs, 4 for cancelled uploads, 5 for collections, 3 for retention, and
  // 14 each for pulls and listings. With removals off, pulls rise to 31 and listings to 16; with
  // collections off too, listings reach 24.
  int roll = below(100);
  if (roll < 34) {
    push_image();
  } else if (roll < 44) {
    options_.removals ? delete_tag() : pull();
  } else if (roll < 51) {
    options_.removals ? delete_digest() : pull();
  } else if (roll < 53) {
    options_.removals ? delete_repo() : listings();
  } else if (roll < 60) {
    loose_blob();
  } else if (roll < 64) {
    cancelled_upload();
  } else if (roll < 69) {
    options_.collections ? collect() : listings();
  } else if (roll < 72) {
    options_.collections ? retention() : listings();
  } else if (roll < 86) {
    pull();
  } else {
    listings();
  }
  return clean_;
}

// Blobs go up before the manifest that names them. A failed upload is reported but the put is
// still tried.
void workload::push_image() {
  const std::string& repo = pick(names_.repos);
  // Four pushes in five go to a tag, the rest to the body's own digest.
  bool by_tag = below(5) != 0;
  std::string tag = by_tag ? pick(names_.tags) : "";
  // Either the client uploads every blob, or only those the store lacks.
  bool fresh = below(2) == 0;
  std::vector<std::string> digests;
  // Draws 2 to 4 blobs, the first used as config and the others as layers, so there is at least
  // one layer. The same content may be drawn twice.
  for (int i = 0, n = 2 + below(3); i < n; ++i) {
    const std::string& content = pick(names_.layers);
    digests.push_back(digest_of(content));
    // Another process may delete a blob between this check and the put, which is why BLOB_UNKNOWN
    // is allowed below only for pushes that may skip uploads.
    if (!fresh && reg_blob_exists(digests.back().c_str()) == 1) continue;
    outcome up = upload_blob(content, 1 + below(3));
    if (!up.ok()) problem("upload", "failed with \"" + up.message + "\"");
  }
  // With only six notes, separate pushes can produce the same body and so store the same manifest
  // again.
  std::string body = image_manifest(digests[0], {digests.begin() + 1, digests.end()},
                                    "note-" + std::to_string(below(6)));
  std::string reference = by_tag ? tag : digest_of(body);
  std::vector<std::string> allowed;
  if (by_tag && tag == names_.protected_tag)
    allowed.push_back("TAG_IMMUTABLE: " + repo + ":" + tag);
  if (!fresh)
    for (const std::string& digest : digests) allowed.push_back("BLOB_UNKNOWN: " + digest);
  std::string digest;
  outcome put = put_manifest(repo, reference, body, &digest);
  if (put.ok()) {
    if (digest != digest_of(body)) problem("put " + repo + ":" + reference, "returned " + digest);
    // Keeps the last 32 pushes, dropping the oldest, for later deletes and pulls by digest. An
    // entry may name a manifest that has since been deleted.
    if (pushed_.size() >= 32) pushed_.erase(pushed_.begin());
    pushed_.emplace_back(repo, digest);
    return;
  }
  if (std::find(allowed.begin(), allowed.end(), put.message) == allowed.end())
    problem("put " + repo + ":" + reference, "failed with \"" + put.message + "\"");
}

void workload::delete_tag() {
  const std::string& repo = pick(names_.repos);
  const std::string& tag = pick(names_.tags);
  // The tag may never have been pushed, or another process may have deleted it first.
  std::vector<std::string> allowed{"tag not found: " + repo + ":" + tag};
  if (tag == names_.protected_tag) allowed.push_back("TAG_IMMUTABLE: " + repo + ":" + tag);
  expect("delete " + repo + ":" + tag, reg_manifest_delete(repo.c_str(), tag.c_str()), allowed);
}

void workload::delete_digest() {
  // Nothing has been pushed by this process yet, so there is no digest to delete; the step pushes
  // instead.
  if (pushed_.empty()) return push_image();
  auto [repo, digest] = pushed_[static_cast<std::size_t>(below(static_cast<int>(pushed_.size())))];
  expect("delete " + repo + "@" + digest, reg_manifest_delete(repo.c_str(), digest.c_str()),
         {"manifest not found: " + repo + "@" + digest, "TAG_IMMUTABLE: " + repo + ":" + digest});
}

void workload::delete_repo() {
  const std::string& repo = pick(names_.repos);
  expect("delete repository " + repo, reg_repo_delete(repo.c_str()),
         {"repository not found: " + repo});
}

// Pushes never draw from the loose contents, so deleting such a blob breaks no image. Half of the
// uploads are left in place as unreferenced blobs.
void workload::loose_blob() {
  const std::string& content = pick(names_.loose);
  outcome up = upload_blob(content, 1 + below(2));
  if (!up.ok()) return problem("upload", "failed with \"" + up.message + "\"");
  if (below(2) == 0) return;
  std::string digest = digest_of(content);
  expect("delete blob " + digest, reg_blob_delete(digest.c_str()), {"blob not found: " + digest});
}

// The empty allowed lists mean that each of the three calls must succeed, whatever other processes
// do.
void workload::cancelled_upload() {
  char uuid[37];
  expect("start upload", reg_blob_start_upload(uuid), {});
  expect("append", reg_blob_append_chunk(uuid, "partial", 7), {});
  expect("cancel upload", reg_blob_cancel_upload(uuid), {});
}

void workload::collect() {
  int dry = below(2);
  const char* doc = reg_gc_json(dry);
  if (doc == nullptr) {
    std::string message = reg_storage_last_error();
    // Another process may be between the start and the finish of an upload,
    // or running a collection of its own.
    if (message != "uploads in progress" && message != "garbage collection already running")
      problem("collection", "failed with \"" + message + "\"");
    return;
  }
  json_doc result(doc);
  // The counts must add up in dry and real runs alike: 10 blobs in total with 3 deleted must leave
  // 7 kept.
  if (result.num("blobs_kept") != result.num("blobs_total") - result.num("blobs_deleted"))
    problem("collection", std::string("inconsistent counts ") + doc);
}

void workload::retention() {
  int truncated = 0;
  if (reg_retention_json(below(2), 2 + below(2), 0, 1, &truncated) == nullptr)
    problem("retention", std::string("failed with \"") + reg_storage_last_error() + "\"");
}

// Pulls by tag half the time, and whenever nothing has been pushed; otherwise by the digest of an
// earlier push.
void workload::pull() {
  std::string repo;
  std::string reference;
  if (pushed_.empty() || below(2) == 0) {
    repo = pick(names_.repos);
    reference = pick(names_.tags);
  } else {
    std::tie(repo, reference) =
        pushed_[static_cast<std::size_t>(below(static_cast<int>(pushed_.size())))];
  }
  char media_type[128];
  char digest[72];
  const char* body = reg_manifest_get(repo.c_str(), reference.c_str(), media_type, digest);
  std::string op = "pull " + repo + (reference.starts_with("sha256:") ? "@" : ":") + reference;
  if (body == nullptr) {
    std::string message = reg_storage_last_error();
    // Another process may remove the tag, the revision or the body at any moment, so each of these
    // three answers is accepted.
    if (message != "tag not found: " + repo + ":" + reference &&
        message != "manifest not found: " + repo + "@" + reference &&
        message != "manifest body not found: " + repo + "@" + reference)
      problem(op, "failed with \"" + message + "\"");
    return;
  }
  // Whatever is being replaced meanwhile, a body that is returned must hash to the digest returned
  // with it.
  if ("sha256:" + hex_of(body) != digest)
    problem(op, "body does not hash to " + std::string(digest));
}

// Other processes change the store between calls, so only the form of each answer is checked: a
// JSON object, not its contents.
void workload::listings() {
  if (const char* doc = reg_catalog_json(0, nullptr); doc == nullptr || !json_doc(doc).object())
    problem("catalog", std::string("failed with \"") + reg_storage_last_error() + "\"");
  const std::string& repo = pick(names_.repos);
  // No failure is allowed here, even for a repository that was never pushed or has just been
  // deleted.
  if (const char* doc = reg_tags_list_json(repo.c_str()); doc == nullptr || !json_doc(doc).object())
    problem("tag list " + repo, std::string("failed with \"") + reg_storage_last_error() + "\"");
  if (const char* doc = reg_storage_get_stats_json(); doc == nullptr || !json_doc(doc).object())
    problem("statistics", std::string("failed with \"") + reg_storage_last_error() + "\"");
  // This is the digest of a layer, not of a manifest, so "manifest not found" is an accepted
  // answer.
  std::string digest = digest_of(pick(names_.layers));
  if (const char* doc = reg_referrers_json(digest.c_str()); doc == nullptr) {
    std::string message = reg_storage_last_error();
    if (message != "manifest not found") problem("referrers", "failed with \"" + message + "\"");
  } else if (!json_doc(doc).object()) {
    problem("referrers", "answered " + std::string(doc));
  }
}

// Returns 0 for a clean run, 1 when a step reported a problem, 2 when the log cannot be opened, 3
// when the store cannot, and 4 when the closing line cannot be written.
int run_workload(const std::string& root, const universe& names, std::uint64_t seed,
                 const std::string& log_path, int max_steps, workload_options options) {
  quendral::unique_fd log(
      ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!log) return 2;
  if (reg_storage_init(root.c_str()) != 0) return 3;
  // Set before the first step, since the steps count on the protected tag being refused with
  // TAG_IMMUTABLE.
  reg_tag_protection_set(names.protected_tag.c_str());
  workload work(names, seed, log.get(), options);
  // In the loop, step() stands left of &&, so steps go on after a problem and the flag stays false
  // once cleared.
  bool clean = true;
  while (work.steps() < max_steps) clean = work.step() && clean;
  // Written last, so a process killed midway leaves its problem lines but no step count.
  std::string line = "steps " + std::to_string(work.steps()) + "\n";
  if (::write(log.get(), line.data(), line.size()) < 0) return 4;
  return clean ? 0 : 1;
}

// Several runs may append to one log, so counts add up: "steps 40" and "steps 60" give 100. Other
// non-empty lines are problems, and a log that cannot be opened gives an empty result.
workload_log read_workload_log(const std::string& log_path) {
  workload_log out;
  std::ifstream in(log_path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("steps ")) {
      out.steps += std::stoll(line.substr(6));
    } else if (!line.empty()) {
      out.problems.push_back(line);
    }
  }
  return out;
}

}  // namespace quendral_stress
