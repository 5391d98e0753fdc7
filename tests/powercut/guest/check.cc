/*
 * Compares the store with two models built from the journal: one of the acknowledged operations,
 * and one with the operation in flight applied as well. The names in the report are collected
 * first, then looked up through the storage library, and a lookup passes if it agrees with either
 * model. A last pass resolves the tags that the store lists itself. Mismatches are gathered as
 * texts in the result rather than ending the run, and verdicts on blobs are cached because several
 * manifests may name the same one.
 */
#include "check.h"

#include <quendral/reg_storage.h>
#include <yyjson.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "digest.h"

namespace powercut {
namespace {

enum class blob_state { absent, whole, torn };

// What a lookup found: absent, or the digest it resolved to. A lookup that
// met a torn state says so in problem.
struct found {
  std::string digest;
  std::string problem;
};

// Keeps a reference to the journal, which must outlive it, and serves for one run, since run()
// moves the result out.
class checker {
 public:
  explicit checker(const journal& report) : report_(report) {
    for (const operation& op : report.acked) before_.apply(op);
    after_ = before_;
    // If "put r t D2" was under way after an acknowledged "put r t D1", before_ has D1 for r:t and
    // after_ has D2, and either passes. With nothing in flight the models are equal and leave one
    // right answer.
    if (report.in_flight) after_.apply(*report.in_flight);
    result_.acked = static_cast<long>(report.acked.size());
  }

  check_result run() {
    collect_names();
    for (const auto& [repo, tag] : tag_names_) check_tag(repo, tag);
    for (const auto& [repo, digest] : manifest_names_) check_manifest(repo, digest);
    for (const std::string& digest : blob_names_) check_blob(digest);
    check_listed_tags();
    result_.tags = static_cast<long>(tag_names_.size());
    result_.manifests = static_cast<long>(manifest_names_.size());
    result_.blobs = static_cast<long>(blob_names_.size());
    return std::move(result_);
  }

 private:
  void fail(std::string text) { result_.failures.push_back(std::move(text)); }

  // Takes in names that were later untagged or deleted too, so that one which is still there gets
  // noticed. An rmrepo adds none: what its repository held came in with the puts. The fixed
  // indexes rely on operation::parse having refused operations with too few words.
  void collect_names() {
    std::vector<const operation*> ops;
    for (const operation& op : report_.acked) ops.push_back(&op);
    if (report_.in_flight) ops.push_back(&*report_.in_flight);
    for (const operation* op : ops) {
      const std::vector<std::string>& w = op->words;
      if (op->kind() == "blob") blob_names_.insert(w[1]);
      if (op->kind() == "put" || op->kind() == "untag") tag_names_.emplace(w[1], w[2]);
      if (op->kind() == "delete") manifest_names_.emplace(w[1], w[2]);
      if (op->kind() == "put") {
        manifest_names_.emplace(w[1], w[3]);
        blob_names_.insert(w.begin() + 4, w.end());
      }
    }
  }

  // Fetches a manifest by tag or digest; the body must hash to the digest
  // that the lookup gave.
  found fetch(const std::string& repo, const std::string& reference, bool by_tag) {
    char type[160], digest[80];
    const char* body = reg_manifest_get(repo.c_str(), reference.c_str(), type, digest);
    if (body == nullptr) {
      std::string err = reg_storage_last_error();
      // By digest, any failure means the manifest is not there; a tag that
      // exists but does not resolve is torn.
      if (!by_tag || err.rfind("tag not found", 0) == 0) return {};
      return {"", "does not resolve: " + err};
    }
    // The body comes as a C string, so its length is taken up to the first NUL.
    std::string actual = digest_of({body, std::strlen(body)});
    if (actual != digest)
      return {digest, "names " + std::string(digest) + " but its body (" +
                          std::to_string(std::strlen(body)) + " bytes) has digest " + actual};
    return {digest, ""};
  }

  static std::string shown(const std::string& digest) { return digest.empty() ? "absent" : digest; }

  static std::string expectation(const std::string& before, const std::string& after) {
    return before == after ? shown(before) : shown(before) + " or " + shown(after);
  }

  void check_tag(const std::string& repo, const std::string& tag) {
    found f = fetch(repo, tag, true);
    std::string label = "tag " + repo + ":" + tag;
    if (!f.problem.empty()) return fail(label + " " + f.problem);
    std::string before = before_.tag(repo, tag), after = after_.tag(repo, tag);
    // Absence is the empty string in the lookup and in the models alike, so a deleted tag that is
    // not found compares equal here.
    if (f.digest != before && f.digest != after)
      fail(label + " is " + shown(f.digest) + ", acknowledged: " + expectation(before, after));
    if (!f.digest.empty()) check_blobs_of(label, f.digest);
  }

  void check_manifest(const std::string& repo, const std::string& digest) {
    found f = fetch(repo, digest, false);
    std::string label = "manifest " + repo + "@" + digest;
    if (!f.problem.empty()) return fail(label + " " + f.problem);
    bool present = !f.digest.empty();
    bool before = before_.has_manifest(repo, digest), after = after_.has_manifest(repo, digest);
    // Fails only when both models agree and the store differs, which is why present alone can pick
    // the message. With a delete in flight, before is true and after is false, so either state
    // passes.
    if (present != before && present != after)
      fail(label + (present ? " is there, but its deletion was acknowledged"
                            : " is missing, but its push was acknowledged"));
    if (present) check_blobs_of(label, digest);
  }

  void check_blobs_of(const std::string& label, const std::string& manifest) {
    // apply() never removes from blobs_of, so after_ knows the blobs of each manifest put, even
    // one in flight. A digest seen only in a delete has no entry and nothing to compare.
    auto it = after_.blobs_of.find(manifest);
    if (it == after_.blobs_of.end()) return;
    for (const std::string& blob : it->second) {
      blob_state s = inspect_blob(blob);
      if (s != blob_state::whole)
        fail(label + " names blob " + blob + (s == blob_state::torn ? ", which is torn" : ", which is missing"));
    }
  }

  void check_blob(const std::string& digest) {
    blob_state s = inspect_blob(digest);
    if (s == blob_state::torn) fail("blob " + digest + " is torn");
    // Absence is judged by before_ alone, because an upload still in flight may have left nothing;
    // a torn blob fails in both cases.
    if (s == blob_state::absent && before_.blobs.count(digest))
      fail("blob " + digest + " is missing, but its upload was acknowledged");
  }

  blob_state inspect_blob(const std::string& digest) {
    auto cached = blobs_seen_.find(digest);
    if (cached != blobs_seen_.end()) return cached->second;
    blob_state s = blob_state::absent;
    if (reg_blob_exists(digest.c_str()) == 1) {
      char path[4096];
      // A blob that exists counts as torn until its size, its path and its hash have all passed.
      // The size test is skipped when the report gave none, and it comes first because it can
      // spare hashing the file.
      s = blob_state::torn;
      auto size = report_.blob_sizes.find(digest);
      bool size_ok = size == report_.blob_sizes.end() || reg_blob_get_size(digest.c_str()) == size->second;
      if (size_ok && reg_blob_get_filepath(digest.c_str(), path, sizeof path) == 0 &&
          digest_of_file(path) == digest)
        s = blob_state::whole;
    }
    blobs_seen_.emplace(digest, s);
    return s;
  }

  // Every tag that the store lists, whether the report names it or not.
  void check_listed_tags() {
    for (const std::string& repo : strings_of(reg_catalog_json(0, nullptr), "repositories"))
      for (const std::string& tag : strings_of(reg_tags_list_json(repo.c_str()), "tags")) {
        found f = fetch(repo, tag, true);
        // An empty result is a valid answer for a name from the report, but not for one the store
        // has just listed.
        if (f.digest.empty() && f.problem.empty()) f.problem = "is listed but not found";
        if (!f.problem.empty()) fail("tag " + repo + ":" + tag + " " + f.problem);
      }
  }

  std::vector<std::string> strings_of(const char* json, const char* key) {
    std::vector<std::string> out;
    if (json == nullptr) {
      fail(std::string("listing failed: ") + reg_storage_last_error());
      return out;
    }
    yyjson_doc* doc = yyjson_read(json, std::strlen(json), 0);
    // yyjson accepts null here, so unreadable JSON or a missing key gives an empty loop and is
    // reported after it.
    yyjson_val* arr = yyjson_obj_get(yyjson_doc_get_root(doc), key);
    std::size_t i, n;
    yyjson_val* v;
    yyjson_arr_foreach(arr, i, n, v) {
      if (yyjson_is_str(v)) out.emplace_back(yyjson_get_str(v), yyjson_get_len(v));
    }
    if (doc == nullptr || !yyjson_is_arr(arr)) fail(std::string("listing unreadable: ") + json);
    yyjson_doc_free(doc);
    return out;
  }

  const journal& report_;
  store_model before_, after_;
  check_result result_;
  std::set<std::pair<std::string, std::string>> tag_names_, manifest_names_;
  std::set<std::string> blob_names_;
  std::map<std::string, blob_state> blobs_seen_;
};

}  // namespace

check_result check_store(const journal& report) { return checker(report).run(); }

}  // namespace powercut
