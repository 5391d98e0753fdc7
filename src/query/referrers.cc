// The referrers of a subject digest: every stored manifest, in any
// repository, whose config, layers or listed manifests name the subject.
// There is no reverse index; every call walks the whole store.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/fs.h"
#include "core/manifest_walk.h"
#include "core/paths.h"
#include "core/repos.h"
#include "core/tag_walk.h"
#include "core/validate.h"
#include "query/referrer_match.h"
#include "query/referrers_index.h"

namespace quendral {

namespace {

// The referrer's media type: its body's own, else its content-type file's
// (trailing line breaks and spaces removed), else the default.
std::string choose_media_type(std::string from_body, const char* repo_name,
                              const std::string& hex) {
  if (!from_body.empty()) return from_body;
  path_buf ct;
  manifest_ct_path(repo_name, hex.c_str(), ct.data);
  char text[kReferrerMediaTypeMax + 2];
  std::uint64_t len = 0;
  if (read_file(ct, text, sizeof text, &len) == 0) {
    std::string_view type = content_type_text({text, len});
    if (!type.empty()) return std::string(type);
  }
  return kDefaultMediaType;
}

class referrer_search {
 public:
  explicit referrer_search(const char* subject_digest) : hex_(digest_hex(subject_digest)) {}

  void note_stored_blob(bool stored) { found_ = found_ || stored; }
  bool subject_found() const { return found_; }
  std::vector<referrer>& referrers() { return referrers_; }

  // Records the referrers among the repository's manifests. A manifest
  // stored in several repositories is recorded where it is met first.
  void examine_manifests(const std::string& repo) {
    for_each_manifest_body(repo.c_str(), [&](const manifest_body& body) {
      // The subject's own body makes it found, readable or not, and never
      // refers to itself.
      if (body.hex == hex_) {
        found_ = true;
      } else if (!seen_.contains(body.hex)) {
        examine_body(repo, body);
      }
      return true;
    });
  }

  // Orders the referrers by digest, the order of the index and of lookups.
  void sort_by_digest() {
    std::sort(referrers_.begin(), referrers_.end(),
              [](const referrer& a, const referrer& b) { return a.hex < b.hex; });
  }

  // Counts, after sort_by_digest, the repository's tags that name each
  // referrer.
  void count_tags(const std::string& repo) {
    tag_dir(repo.c_str()).for_each([&](tag_entry& tag) {
      auto link = tag.link();
      referrer* r = link ? named_by(*link) : nullptr;
      if (r != nullptr && r->tag_count++ == 0) r->tag = tag.name();
      return true;
    });
  }

 private:
  void examine_body(const std::string& repo, const manifest_body& stored) {
    file_bytes body;
    if (read_file_alloc(stored.path, body) != 0) return;
    std::optional<std::string> media_type = referring_media_type(body.view(), hex_);
    if (!media_type) return;
    seen_.insert(stored.hex);
    referrer& r = referrers_.emplace_back();
    r.hex = stored.hex;
    r.media_type = choose_media_type(std::move(*media_type), repo.c_str(), stored.hex);
    r.size = static_cast<std::int64_t>(body.len);
  }

  // The referrer whose digest a tag link names: "sha256:" and 64 lower-case
  // hex digits; whatever follows them is not looked at.
  referrer* named_by(std::string_view link) {
    std::optional<std::string_view> hex = link_hex(link);
    if (!hex) return nullptr;
    auto it = std::lower_bound(
        referrers_.begin(), referrers_.end(), *hex,
        [](const referrer& r, std::string_view key) { return std::string_view(r.hex) < key; });
    return it != referrers_.end() && it->hex == *hex ? &*it : nullptr;
  }

  std::string hex_;
  bool found_ = false;
  std::vector<referrer> referrers_;
  std::unordered_set<std::string> seen_;
};

const char* referrers_json(const char* digest) {
  if (digest == nullptr) {
    set_error(REG_ERROR_INVALID, "digest is NULL");
    return nullptr;
  }
  if (!require_ready()) return nullptr;
  if (!digest_valid(digest)) {
    set_error(REG_ERROR_INVALID, "invalid digest");
    return nullptr;
  }
  referrer_search search(digest);
  std::vector<std::string> repos = collect_repos();
  search.note_stored_blob(reg_blob_exists(digest) == 1);
  for (const std::string& repo : repos) search.examine_manifests(repo);
  if (!search.subject_found()) {
    set_error(REG_ERROR_NOT_FOUND, "manifest not found");
    return nullptr;
  }
  search.sort_by_digest();
  for (const std::string& repo : repos) search.count_tags(repo);
  const char* index = write_referrers_index(search.referrers());
  if (index != nullptr) clear_error();
  return index;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_referrers_json(const char* digest) {
  return api_guard<const char*>(nullptr, [&] { return referrers_json(digest); });
}
