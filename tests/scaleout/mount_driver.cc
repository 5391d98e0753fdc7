// The driver of the cross-mount suite: one process per mount of a shared
// file system, each with the library open on its own view of one store.
//
//   mount_driver <root> setup <case> <seed>
//   mount_driver <root> run <case> <role> <seconds> <seed>
//   mount_driver <root> audit
//
// setup stores what a round of the case starts from; run plays one side of
// the case (role a or b) for the given time; audit walks the
// tree and checks that every tag names a stored manifest, every manifest's
// blobs exist and every body hashes to its name. run and audit print one
// line of counts (run: also the median and longest time of the calls a
// side times); the exit code is 0 when nothing went wrong, 1 when
// something was lost or a call failed in a way the case does not allow, and
// 2 on a usage or set-up error.
//
// In the cases whose name ends in "-other-uid", setup gives the store to
// the user nobody but for the blob files, which stay the setup's (root's),
// and side b runs as nobody: pushers that cannot change the blob files.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <quendral/reg_storage.h>

#include "stress/support/audit.h"
#include "stress/support/images.h"
#include "support/temp_store.h"

namespace {

using quendral_stress::outcome;
using quendral_test::digest_of;
using quendral_test::hex_of;

constexpr int kImages = 4;
constexpr int kOldBlobs = 24;
constexpr auto kOld = std::chrono::hours(2);
constexpr uid_t kNobody = 65534;

bool other_uid_case(const std::string& name) { return name.ends_with("-other-uid"); }

// Counts a side reports: calls that succeeded, calls that failed the way a
// race with the other side may make them fail, and everything else.
struct tally {
  long ok = 0;
  long expected = 0;
  long lost = 0;  // reads of a name that always exists which came back empty
  // Changes refused because a lock could not be had: they fail cleanly,
  // changing nothing, and are counted apart.
  long unlocked = 0;
  std::vector<std::string> unexpected;
  std::vector<double> ms;  // the times of the timed calls that succeeded

  // Makes the call, keeping its time when it succeeds (a deletion of a tag
  // that is not there at the moment returns at once).
  template <class Call>
  outcome timed(Call&& call) {
    auto start = std::chrono::steady_clock::now();
    outcome out = call();
    if (out.ok())
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    return out;
  }

  void judge(const outcome& out, std::initializer_list<std::string_view> allowed) {
    if (out.ok()) {
      ++ok;
      return;
    }
    if (out.message.starts_with("cannot lock")) {
      ++unlocked;
      return;
    }
    for (std::string_view prefix : allowed) {
      if (out.message.starts_with(prefix)) {
        ++expected;
        return;
      }
    }
    unexpected.push_back(out.message);
  }
};

outcome last_failure() { return {-1, reg_storage_last_error()}; }

// The images every case pushes: a config and a layer each, and one layer
// that all of them share.
struct image_set {
  std::vector<std::string> bodies;
  std::vector<std::string> digests;
  std::vector<std::string> blobs;
};

image_set images() {
  image_set set;
  std::string shared = "shared-layer";
  set.blobs.push_back(shared);
  for (int i = 0; i < kImages; ++i) {
    std::string config = "config-" + std::to_string(i);
    std::string layer = "layer-" + std::to_string(i);
    set.blobs.push_back(config);
    set.blobs.push_back(layer);
    set.bodies.push_back(quendral_stress::image_manifest(
        digest_of(config), {digest_of(layer), digest_of(shared)}, "image " + std::to_string(i)));
    set.digests.push_back(digest_of(set.bodies.back()));
  }
  return set;
}

// Old blobs that no manifest names yet, and the young configs that the
// pushes of the collection case put in front of them; seed keeps the rounds
// apart.
std::string old_layer(int seed, int i) {
  return "old-" + std::to_string(seed) + "-" + std::to_string(i);
}
std::string young_config(int seed, int i) {
  return "cfg-" + std::to_string(seed) + "-" + std::to_string(i);
}

outcome put(const std::string& repo, const std::string& reference, const std::string& body) {
  return quendral_stress::put_manifest(repo, reference, body);
}

outcome remove(const std::string& repo, const std::string& reference) {
  if (reg_manifest_delete(repo.c_str(), reference.c_str()) == 0) return {};
  return last_failure();
}

// A pull: the body must come back and hash to the digest it was stored
// under.
outcome pull(const std::string& repo, const std::string& reference) {
  char type[128];
  char digest[72];
  const char* body = reg_manifest_get(repo.c_str(), reference.c_str(), type, digest);
  if (body == nullptr) return last_failure();
  if (digest_of(body) != digest) return {-1, "pulled body does not hash"};
  return {};
}

// Gives the store to nobody, but for the blob files; with the directory of
// claim files made, as the collector (root) would make it for itself.
bool hand_to_nobody_but_blobs(const quendral_test::store_builder& tree) {
  namespace fs = std::filesystem;
  const std::string blobs = fs::path(tree.blob_path(digest_of(""))).parent_path().parent_path();
  std::error_code error;
  fs::create_directories(tree.root() + "/_gc/claims", error);
  bool ok = !error;
  ok = ::lchown(tree.root().c_str(), kNobody, kNobody) == 0 && ok;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    if (entry.is_regular_file() && entry.path().parent_path().parent_path() == blobs) continue;
    ok = ::lchown(entry.path().c_str(), kNobody, kNobody) == 0 && ok;
  }
  return ok;
}

// Setup steps, by case.
int setup_case(const std::string& root, const std::string& name, int seed) {
  const quendral_test::store_builder tree(root);
  image_set set = images();
  for (const std::string& blob : set.blobs)
    if (!quendral_stress::upload_blob(blob).ok()) return 2;
  if (name == "tag-moves") return put("moves/app", "moving", set.bodies[0]).ok() ? 0 : 2;
  if (name == "collect-push" || name == "collect-push-other-uid") {
    for (int i = 0; i < kOldBlobs; ++i) {
      tree.blob(old_layer(seed, i), kOld);
      if (!quendral_stress::upload_blob(young_config(seed, i)).ok()) return 2;
    }
    return 0;
  }
  if (name == "mixed") return put("mixed/app", "t0", set.bodies[0]).ok() ? 0 : 2;
  if (name == "delete-many") {
    // seed is the number of tags, spread over the images.
    for (int i = 0; i < seed; ++i)
      if (!put("many/app", "k" + std::to_string(i), set.bodies[i % kImages]).ok()) return 2;
    return 0;
  }
  if (name == "many-blobs") {
    // seed is the number of blobs: old, and named by no manifest.
    for (int i = 0; i < seed; ++i) tree.blob(old_layer(0, i), kOld);
    return 0;
  }
  if (name == "follow-cancel") {
    for (int i = 0; i < kOldBlobs; ++i) tree.blob(old_layer(seed, i), kOld);
    return put("follow/app", "v1", set.bodies[0]).ok() ? 0 : 2;
  }
  return 0;
}

int setup(const std::string& root, const std::string& name, int seed) {
  int rc = setup_case(root, name, seed);
  if (rc != 0 || !other_uid_case(name)) return rc;
  return hand_to_nobody_but_blobs(quendral_test::store_builder(root)) ? 0 : 2;
}

using side = std::function<void(tally&, std::mt19937_64&, int)>;

// Both sides move one tag between the images and pull it in between: the
// tag exists throughout, so every pull must find it.
void tag_moves(tally& t, std::mt19937_64& rng, int) {
  image_set set = images();
  if (rng() % 2 == 0) {
    t.judge(put("moves/app", "moving", set.bodies[rng() % kImages]), {});
  } else {
    outcome out = pull("moves/app", "moving");
    if (!out.ok()) ++t.lost;
    t.judge(out, {"tag not found"});
  }
}

// a deletes the tag; b pushes it again, and a second tag, to any image.
void delete_tag_a(tally& t, std::mt19937_64&, int) {
  t.judge(t.timed([] { return remove("retag/app", "t"); }), {"tag not found"});
}
void delete_tag_b(tally& t, std::mt19937_64& rng, int) {
  image_set set = images();
  const char* tag = rng() % 3 == 0 ? "u" : "t";
  const std::string& body = set.bodies[rng() % kImages];
  t.judge(t.timed([&] { return put("retag/app", tag, body); }), {});
}

// a pushes a manifest of its own under a fresh tag, then deletes that tag
// (timed) in a repository that holds the setup's many tags: the deletion
// must find that no other tag names the manifest.
void delete_many_a(tally& t, std::mt19937_64&, int op) {
  image_set set = images();
  std::string tag = "d" + std::to_string(op);
  std::string body = quendral_stress::image_manifest(digest_of("config-0"), {digest_of("layer-0")},
                                                     "deleted " + tag);
  outcome pushed = put("many/app", tag, body);
  t.judge(pushed, {});
  if (pushed.ok()) t.judge(t.timed([&] { return remove("many/app", tag); }), {});
}

// a deletes images by digest; b pushes them under fresh tags.
void delete_digest_a(tally& t, std::mt19937_64& rng, int) {
  image_set set = images();
  t.judge(remove("digest/app", "sha256:" + hex_of(set.bodies[rng() % kImages])),
          {"manifest not found"});
}
void delete_digest_b(tally& t, std::mt19937_64& rng, int op) {
  image_set set = images();
  t.judge(put("digest/app", "t" + std::to_string(op % 8), set.bodies[rng() % kImages]), {});
}

// a collects; b pushes manifests that name the old blobs no manifest named
// before. A collection may remove an old blob before the push looks for it,
// so the push may fail; a push that succeeded must keep its blobs.
void collect_a(tally& t, std::mt19937_64&, int) {
  if (reg_gc_json(0) != nullptr) {
    ++t.ok;
  } else {
    t.judge(last_failure(), {});
  }
}
void collect_b(tally& t, std::mt19937_64&, int op, int seed) {
  int i = op % kOldBlobs;
  std::string body = quendral_stress::image_manifest(digest_of(young_config(seed, i)),
                                                     {digest_of(old_layer(seed, i))});
  t.judge(put("collect/app", "t" + std::to_string(i), body), {"BLOB_UNKNOWN"});
}

// a deletes the enclosing repository; b pushes it and repositories nested
// in it.
void nested_a(tally& t, std::mt19937_64&, int) {
  if (reg_repo_delete("team") == 0) {
    ++t.ok;
  } else {
    t.judge(last_failure(), {"repository not found"});
  }
}
void nested_b(tally& t, std::mt19937_64& rng, int op) {
  static const char* const kRepos[] = {"team", "team/app", "team/app/sub", "team/lib"};
  image_set set = images();
  t.judge(put(kRepos[op % 4], "t" + std::to_string(rng() % 2), set.bodies[rng() % kImages]), {});
}

// The benchmark's mix: pushes of a fresh layer and its manifest (timed),
// pulls of a tag with a lookup of each blob it names, tag lists and
// catalogs.
void mixed(tally& t, std::mt19937_64& rng, int op, char role) {
  image_set set = images();
  std::string tag = "t" + std::to_string(rng() % 16);
  switch (rng() % 10) {
    case 0:
    case 1:
    case 2: {
      // Timed: the upload of the layer and the push of its manifest.
      std::string layer = std::string("mixed-") + role + "-" + std::to_string(op);
      std::string config = "config-" + std::to_string(rng() % kImages);
      std::string body = quendral_stress::image_manifest(digest_of(config), {digest_of(layer)});
      t.judge(t.timed([&] {
        outcome up = quendral_stress::upload_blob(layer);
        return up.ok() ? put("mixed/app", tag, body) : up;
      }),
              {});
      return;
    }
    case 3:
    case 4:
    case 5:
    case 6: {
      t.judge(pull("mixed/app", tag), {"tag not found"});
      for (const std::string& blob : {set.blobs[0], set.blobs[1]})
        t.judge(reg_blob_exists(digest_of(blob).c_str()) == 1 ? outcome{} : last_failure(), {});
      return;
    }
    case 7:
    case 8:
      t.judge(reg_tags_list_json("mixed/app") != nullptr ? outcome{} : last_failure(), {});
      return;
    default:
      t.judge(reg_catalog_json(100, nullptr) != nullptr ? outcome{} : last_failure(), {});
  }
}

// One dry-run collection; its time in the count line.
void collect_dry(tally& t) {
  const char* result = reg_gc_json(1);
  if (result == nullptr) {
    t.judge(last_failure(), {});
    return;
  }
  ++t.ok;
  std::printf("%s\n", result);
}

// An exclusive flock on a lock file of the store, as a writer of the
// repository holds it.
class held_lock {
 public:
  explicit held_lock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) release();
  }
  ~held_lock() { release(); }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool progress_says(std::string_view doc, std::string_view member) {
  return doc.find(member) != std::string_view::npos;
}

// Follows a collection from the other mount and cancels it. b holds the
// locks of all repositories, so the collection that a starts waits in
// its mark; b sees it running in the progress, cancels it, lets it go on,
// and sees it end cancelled with nothing removed.
int follow_cancel(const std::string& root, const std::string& role, tally& t) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(60);
  // Beside the store, where no audit looks.
  std::string ready = root + ".follow-ready";
  if (role == "a") {
    while (!quendral_test::exists(ready)) {
      if (clock::now() > deadline) return 2;
      usleep(20000);
    }
    const char* result = reg_gc_json(0);
    if (result == nullptr) {
      t.judge(last_failure(), {});
      return 0;
    }
    std::string_view doc(result);
    if (progress_says(doc, "\"cancelled\":true") && progress_says(doc, "\"blobs_deleted\":0"))
      ++t.ok;
    else
      t.unexpected.push_back("collection not cancelled: " + std::string(doc));
    return 0;
  }
  // The lock file exists: setup pushed the repository.
  // Every repository lock file (_locks/r00 to r3f), whichever the
  // repository's name maps to.
  std::vector<std::unique_ptr<held_lock>> locks;
  for (int i = 0; i < 64; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "r%02x", i);
    locks.push_back(std::make_unique<held_lock>(root + "/_locks/" + name));
    if (!locks.back()->held()) return 2;
  }
  quendral_test::write_text(ready, "");
  bool seen_running = false;
  while (!seen_running && clock::now() < deadline) {
    std::string_view doc(reg_gc_progress_json());
    seen_running = progress_says(doc, "\"running\":true");
    if (!seen_running) usleep(20000);
  }
  if (!seen_running) t.unexpected.push_back("the collection never showed as running");
  t.judge(reg_gc_cancel() == 0 ? outcome{} : last_failure(), {});
  locks.clear();
  bool seen_done = false;
  while (!seen_done && clock::now() < deadline) {
    std::string_view doc(reg_gc_progress_json());
    seen_done = progress_says(doc, "\"running\":false") && progress_says(doc, "\"phase\":\"done\"");
    if (seen_done && !progress_says(doc, "\"cancelled\":true"))
      t.unexpected.push_back("progress of the end is not cancelled: " + std::string(doc));
    if (!seen_done) usleep(20000);
  }
  if (!seen_done) t.unexpected.push_back("the collection never showed as done");
  return 0;
}

int run(const std::string& root, const std::string& name, const std::string& role,
        double seconds, int seed) {
  tally t;
  std::mt19937_64 rng(static_cast<std::uint64_t>(seed) * 2 + (role == "a" ? 0 : 1));
  std::map<std::string, side> sides = {
      {"tag-moves/a", tag_moves},
      {"tag-moves/b", tag_moves},
      {"delete-tag/a", delete_tag_a},
      {"delete-tag/b", delete_tag_b},
      {"delete-digest/a", delete_digest_a},
      {"delete-digest/b", delete_digest_b},
      {"collect-push/a", collect_a},
      {"collect-push/b",
       [seed](tally& tt, std::mt19937_64& r, int op) { collect_b(tt, r, op, seed); }},
      {"collect-push-other-uid/a", collect_a},
      {"collect-push-other-uid/b",
       [seed](tally& tt, std::mt19937_64& r, int op) { collect_b(tt, r, op, seed); }},
      {"delete-many/a", delete_many_a},
      {"mixed/a", [](tally& tt, std::mt19937_64& r, int op) { mixed(tt, r, op, 'a'); }},
      {"mixed/b", [](tally& tt, std::mt19937_64& r, int op) { mixed(tt, r, op, 'b'); }},
      {"repo-nested/a", nested_a},
      {"repo-nested/b", nested_b},
  };
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (name == "follow-cancel") {
    if (int rc = follow_cancel(root, role, t); rc != 0) return rc;
  } else if (name == "collect-dry") {
    collect_dry(t);
  } else {
    auto it = sides.find(name + "/" + role);
    if (it == sides.end()) return 2;
    for (int op = 0; elapsed() < seconds; ++op) it->second(t, rng, op);
  }
  seconds = elapsed();
  std::sort(t.ms.begin(), t.ms.end());
  std::printf(
      "%s/%s ok=%ld expected=%ld lost=%ld unlocked=%ld unexpected=%zu ops_per_s=%.1f timed=%zu"
      " p50_ms=%.1f max_ms=%.1f\n",
      name.c_str(), role.c_str(), t.ok, t.expected, t.lost, t.unlocked, t.unexpected.size(),
      seconds > 0 ? static_cast<double>(t.ok + t.expected) / seconds : 0.0, t.ms.size(),
      t.ms.empty() ? 0.0 : t.ms[t.ms.size() / 2], t.ms.empty() ? 0.0 : t.ms.back());
  for (const std::string& message : t.unexpected) std::printf("  unexpected: %s\n", message.c_str());
  return t.lost == 0 && t.unexpected.empty() ? 0 : 1;
}

int audit(const std::string& root) {
  quendral_stress::store_audit found = quendral_stress::audit_store(root);
  std::vector<std::string> problems = found.problems;
  std::vector<std::string> missing = found.missing_blobs();
  for (const std::string& hex : missing)
    problems.push_back("a stored manifest names a missing blob: " + hex);
  std::printf("audit manifests=%d blobs=%zu missing_blobs=%zu problems=%zu\n", found.manifests,
              found.blobs.size(), missing.size(), problems.size());
  for (const std::string& problem : problems) std::printf("  %s\n", problem.c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: mount_driver ROOT setup CASE SEED | run CASE ROLE SECONDS SEED | audit\n");
    return 2;
  }
  const std::string& root = args[0];
  const std::string& command = args[1];
  if (command == "run" && args.size() == 6 && other_uid_case(args[2]) && args[3] == "b" &&
      (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    std::fprintf(stderr, "mount_driver: cannot become nobody\n");
    return 2;
  }
  if (reg_storage_init(root.c_str()) != 0) {
    std::fprintf(stderr, "mount_driver: %s\n", reg_storage_last_error());
    return 2;
  }
  if (command == "setup" && args.size() == 4) return setup(root, args[2], std::stoi(args[3]));
  if (command == "run" && args.size() == 6)
    return run(root, args[2], args[3], std::stod(args[4]), std::stoi(args[5]));
  if (command == "audit") return audit(root);
  std::fprintf(stderr, "mount_driver: bad arguments\n");
  return 2;
}
