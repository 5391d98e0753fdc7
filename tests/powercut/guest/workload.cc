/*
 * Drives the store with operations drawn from a seeded generator and logs each one twice: a begin
 * line before the library is called and an ack line once it has succeeded. After a cut, the log
 * therefore shows what was acknowledged and what was still in flight. The workload object mirrors
 * the acknowledged state in maps, picks its targets from them, and updates them after the ack. The
 * first failing call is logged as an error and ends the run.
 */
#include "workload.h"

#include <quendral/reg_storage.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "digest.h"

namespace powercut {
namespace {

constexpr std::array kRepos = {"pc/alpha", "pc/beta", "app"};
constexpr int kTagsPerRepo = 6;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kLargeBudget = 512u << 20;

// The blobs are the config digest followed by the layer digests in order. A layer digest may occur
// twice, since a reused layer is drawn without looking at those already taken.
struct manifest {
  std::string body;
  std::vector<std::string> blobs;
};

class workload {
 public:
  workload(std::uint64_t seed, channel& out) : rng_(seed), out_(out) {}

  // A client's pause between two operations, now and then: a cut that
  // falls there finds the store as the last acknowledgement left it.
  void think() {
    // The pause draws from the same generator as the operations, so adding or removing a draw here
    // changes every operation that follows for a given seed.
    if (pick(4) == 0) std::this_thread::sleep_for(std::chrono::microseconds(pick(100000)));
  }

  // One operation chosen at random; false when a call failed.
  bool step() {
    const std::string repo = kRepos[pick(kRepos.size())];
    int r = static_cast<int>(pick(100));
    // A repository with no known manifest gets a push whatever r is, because retag and
    // delete_manifest draw from its size, which must not be zero. A roll of 70 with manifests but
    // no tags falls past untag to delete_manifest.
    if (r < 45 || manifests_[repo].empty()) return push(repo);
    if (r < 64) return retag(repo);
    if (r < 81 && !tags_[repo].empty()) return untag(repo);
    if (r < 97) return delete_manifest(repo);
    return delete_repo(repo);
  }

 private:
  // n must be at least 1, as the remainder by zero is undefined.
  std::uint64_t pick(std::uint64_t n) { return rng_() % n; }

  // Six names per repository make repeats frequent, so that puts soon move existing tags.
  std::string tag_name() { return "t" + std::to_string(pick(kTagsPerRepo)); }

  std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
      std::uint64_t v = rng_();
      // The last copy is shortened to what is left: 13 bytes are filled as 8 and then 5.
      std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return s;
  }

  // A layer of a few bytes to 2 MiB: most small, some large; only small
  // ones once 512 MiB went to the store, which a fast guest reaches.
  std::size_t layer_size() {
    if (uploaded_ > kLargeBudget) return 1 + pick(4096);
    switch (pick(4)) {
      // This is the case that can give 0, an empty layer.
      case 0: return pick(512);
      case 1: return 1 + pick(16 * 1024);
      case 2: return 1 + pick(256 * 1024);
      default: return 1 + pick(2 * 1024 * 1024);
    }
  }

  void begin(const std::string& words) {
    // The ack or error that follows reuses this number, so one operation must be finished before
    // the next begins. Numbering starts at 1; 0 is left for a failure to open the store.
    ++seq_;
    out_.line("begin " + std::to_string(seq_) + " " + words);
  }
  void ack() { out_.line("ack " + std::to_string(seq_)); }
  bool fail(const char* call) {
    out_.line("error " + std::to_string(seq_) + " " + call + ": " + reg_storage_last_error());
    return false;
  }

  bool upload(const std::string& bytes, std::string& digest) {
    digest = digest_of(bytes);
    uploaded_ += bytes.size();
    begin("blob " + digest + " " + std::to_string(bytes.size()));
    char id[64];
    if (reg_blob_start_upload(id) != 0) return fail("reg_blob_start_upload");
    // The test on at == 0 lets an empty blob make one append of zero bytes. A blob of 600 KiB goes
    // in appends of 256, 256 and 88 KiB.
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += kChunk) {
      std::size_t n = std::min(kChunk, bytes.size() - at);
      if (reg_blob_append_chunk(id, bytes.data() + at, n) != 0) return fail("reg_blob_append_chunk");
      if (n == 0) break;
    }
    char out[REG_DIGEST_SIZE];
    if (reg_blob_finish_upload(id, digest.c_str(), out) != 0) return fail("reg_blob_finish_upload");
    ack();
    return true;
  }

  bool put(const std::string& repo, const std::string& tag, const manifest& m) {
    std::string digest = digest_of(m.body);
    std::string words = "put " + repo + " " + tag + " " + digest;
    for (const std::string& b : m.blobs) words += " " + b;
    begin(words);
    char out[REG_DIGEST_SIZE];
    if (reg_manifest_put(repo.c_str(), tag.c_str(), m.body.data(), m.body.size(),
                         "application/vnd.oci.image.manifest.v1+json", out) != 0)
      return fail("reg_manifest_put");
    ack();
    // A moved tag leaves its former manifest in the map, where retag and delete_manifest can still
    // choose it.
    manifests_[repo][digest] = m;
    tags_[repo][tag] = digest;
    return true;
  }

  // Blobs are uploaded and acknowledged before the put that names them. Each upload and the put
  // are operations of their own, so a push takes two to five sequence numbers.
  bool push(const std::string& repo) {
    manifest m;
    std::string config_digest;
    // The sequence number differs from push to push, which gives each push its own config digest
    // and so its own manifest.
    std::string config = "{\"seq\":" + std::to_string(seq_) + ",\"noise\":\"" +
                         std::to_string(rng_()) + "\"}";
    if (!upload(config, config_digest)) return false;
    m.blobs.push_back(config_digest);
    std::string layers;
    for (std::uint64_t i = 0, n = 1 + pick(3); i < n; ++i) {
      std::string digest;
      std::size_t size;
      // About one layer in five reuses a stored one, from whichever repository it was first pushed
      // to.
      if (!stored_.empty() && pick(5) == 0) {
        auto it = std::next(stored_.begin(), static_cast<long>(pick(stored_.size())));
        digest = it->first;
        size = it->second;
      } else {
        size = layer_size();
        if (!upload(random_bytes(size), digest)) return false;
        stored_[digest] = size;
      }
      m.blobs.push_back(digest);
      if (!layers.empty()) layers += ",";
      layers += "{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar\",\"digest\":\"" +
                digest + "\",\"size\":" + std::to_string(size) + "}";
    }
    m.body = "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\","
             "\"config\":{\"mediaType\":\"application/vnd.oci.image.config.v1+json\",\"digest\":\"" +
             config_digest + "\",\"size\":" + std::to_string(config.size()) + "},\"layers\":[" +
             layers + "]}";
    return put(repo, tag_name(), m);
  }

  // Pushes a stored manifest again under a tag: a new tag, or a tag moved.
  bool retag(const std::string& repo) {
    auto& stored = manifests_[repo];
    auto it = std::next(stored.begin(), static_cast<long>(pick(stored.size())));
    manifest m = it->second;
    return put(repo, tag_name(), m);
  }

  bool untag(const std::string& repo) {
    auto& tags = tags_[repo];
    auto it = std::next(tags.begin(), static_cast<long>(pick(tags.size())));
    // Copies, because the erase below destroys the map entry they come from.
    std::string tag = it->first, digest = it->second;
    begin("untag " + repo + " " + tag);
    if (reg_manifest_delete(repo.c_str(), tag.c_str()) != 0) return fail("reg_manifest_delete");
    ack();
    tags.erase(tag);
    // The manifest is forgotten along with its last tag. If t1 and t3 name one digest, removing t1
    // keeps it and removing t3 drops it.
    bool still_tagged = std::any_of(tags.begin(), tags.end(),
                                    [&](const auto& kv) { return kv.second == digest; });
    if (!still_tagged) manifests_[repo].erase(digest);
    return true;
  }

  bool delete_manifest(const std::string& repo) {
    auto& stored = manifests_[repo];
    auto it = std::next(stored.begin(), static_cast<long>(pick(stored.size())));
    std::string digest = it->first;
    begin("delete " + repo + " " + digest);
    if (reg_manifest_delete(repo.c_str(), digest.c_str()) != 0) return fail("reg_manifest_delete");
    ack();
    // Deleting by digest also takes away the tags of this repository that named it; the same
    // digest in another repository is untouched.
    std::erase_if(tags_[repo], [&](const auto& kv) { return kv.second == digest; });
    stored.erase(digest);
    return true;
  }

  bool delete_repo(const std::string& repo) {
    begin("rmrepo " + repo);
    if (reg_repo_delete(repo.c_str()) != 0) return fail("reg_repo_delete");
    ack();
    tags_.erase(repo);
    manifests_.erase(repo);
    return true;
  }

  std::mt19937_64 rng_;
  channel& out_;
  long seq_ = 0;
  std::size_t uploaded_ = 0;
  std::map<std::string, std::map<std::string, manifest>> manifests_;  // repo: digest -> manifest
  std::map<std::string, std::map<std::string, std::string>> tags_;    // repo: tag -> digest
  // Entries stay when manifests or repositories are deleted, so a later push may name a layer that
  // no remaining manifest uses.
  std::map<std::string, std::size_t> stored_;                         // layers: digest -> size
};

}  // namespace

int run_workload(const std::string& root, std::uint64_t seed, long max_ops, channel& out) {
  if (reg_storage_init(root.c_str()) != 0) {
    out.line(std::string("error 0 reg_storage_init: ") + reg_storage_last_error());
    return 1;
  }
  out.line("ready seed " + std::to_string(seed));
  workload w(seed, out);
  for (long i = 0; i < max_ops; ++i) {
    if (!w.step()) return 1;
    w.think();
  }
  // This counts steps, not sequence numbers, which run ahead of it with each push.
  out.line("done " + std::to_string(max_ops));
  return 0;
}

}  // namespace powercut
