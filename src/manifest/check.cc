#include "manifest/check.h"

#include <yyjson.h>

#include <memory>
#include <optional>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "core/digest_text.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/repos.h"
#include "core/validate.h"
#include "blob/claims.h"

namespace quendral {

namespace {

// The first member named key (object lookup scans members in order).
yyjson_val* member(yyjson_val* obj, std::string_view key) {
  return yyjson_obj_getn(obj, key.data(), key.size());
}

bool has_members(yyjson_val* v) { return yyjson_is_obj(v) && yyjson_obj_size(v) > 0; }

// The text of a string value, NUL bytes included.
std::optional<std::string_view> string_of(yyjson_val* v) {
  if (!yyjson_is_str(v)) return std::nullopt;
  return std::string_view(yyjson_get_str(v), yyjson_get_len(v));
}

// The digest that a non-empty object names in its first "digest" member, or
// nullptr when there is none or it is not a valid digest reference (a NUL
// inside the string makes it invalid).
const char* digest_of_object(yyjson_val* v) {
  if (!has_members(v)) return nullptr;
  auto text = string_of(member(v, "digest"));
  if (!text || text->size() != kDigestLength || !digest_valid(text->data())) return nullptr;
  return text->data();
}

std::string media_type_of(yyjson_val* root) {
  auto text = string_of(member(root, "mediaType"));
  if (!text || text->size() > kStoredMediaTypeMax || text->find('\0') != std::string_view::npos)
    return {};
  return std::string(*text);
}

// What a manifest names that must be stored, as the checks found it.
struct manifest_needs {
  std::vector<std::string> blobs;  // config, then layers, as digest references
  std::vector<std::string> children;  // child manifests, as digest references
  std::vector<std::string> child_bodies;  // where each child's body was found
};

bool blob_found(const char* digest) {
  if (reg_blob_exists(digest) == 1) return true;
  set_error(REG_ERROR_NOT_FOUND, "BLOB_UNKNOWN: %s", digest);
  return false;
}

// A layer whose media type says it may not be distributed.
bool non_distributable(yyjson_val* layer) {
  auto type = string_of(member(layer, "mediaType"));
  return type && (type->starts_with("application/vnd.oci.image.layer.nondistributable.") ||
                  *type == "application/vnd.docker.image.rootfs.foreign.diff.tar.gzip");
}

// Finds child manifests in this repository first, then in every repository
// of the store; the store is walked at most once per manifest.
class child_finder {
 public:
  explicit child_finder(const char* repo_name) : repo_name_(repo_name) {}

  // Where the body of the child is stored; empty, with the message set,
  // when no repository holds it.
  std::string stored(const char* digest) {
    const char* hex = digest_hex(digest).data();
    std::string path = body_path(repo_name_, hex);
    if (is_regular_file(path.c_str())) return path;
    if (!walked_) {
      repos_ = collect_repos();
      walked_ = true;
    }
    for (const std::string& repo : repos_) {
      path = body_path(repo.c_str(), hex);
      if (is_regular_file(path.c_str())) return path;
    }
    set_error(REG_ERROR_NOT_FOUND, "BLOB_UNKNOWN: %s", digest);
    return {};
  }

 private:
  static std::string body_path(const char* repo, const char* hex) {
    path_buf path;
    manifest_body_path(repo, hex, path.data);
    return path.data;
  }

  const char* repo_name_;
  bool walked_ = false;
  std::vector<std::string> repos_;
};

// Each element of array must be an object naming a valid digest (else the
// message missing_format with its index) that stored accepts; the first
// failing element decides.
template <class Stored>
bool check_each(yyjson_val* array, const char* missing_format, Stored&& stored) {
  std::size_t i, count;
  yyjson_val* element;
  yyjson_arr_foreach(array, i, count, element) {
    const char* digest = digest_of_object(element);
    if (digest == nullptr) {
      set_error(REG_ERROR_INVALID, missing_format, i);
      return false;
    }
    if (!stored(digest)) return false;
  }
  return true;
}

bool check_index(const char* repo_name, yyjson_val* manifests, manifest_needs& needs) {
  if (!yyjson_is_arr(manifests)) {
    set_error(REG_ERROR_INVALID, "manifest \"manifests\" must be an array");
    return false;
  }
  child_finder finder(repo_name);
  return check_each(manifests, "manifest index entry %zu missing valid digest",
                    [&](const char* digest) {
                      std::string body = finder.stored(digest);
                      if (body.empty()) return false;
                      needs.children.emplace_back(digest);
                      needs.child_bodies.push_back(std::move(body));
                      return true;
                    });
}

bool check_image(yyjson_val* root, manifest_needs& needs) {
  const char* config = digest_of_object(member(root, "config"));
  if (config == nullptr) {
    set_error(REG_ERROR_INVALID, "manifest missing valid config.digest");
    return false;
  }
  auto found = [&](const char* digest) {
    if (!blob_found(digest)) return false;
    needs.blobs.emplace_back(digest);
    return true;
  };
  if (!found(config)) return false;
  yyjson_val* layers = member(root, "layers");
  if (layers == nullptr) return true;
  if (!yyjson_is_arr(layers)) {
    set_error(REG_ERROR_INVALID, "manifest layers must be an array");
    return false;
  }
  // Non-distributable layers (foreign base layers) are never pushed, so they
  // need not be stored, nor are they claimed; every other check holds for
  // them.
  std::size_t i, count;
  yyjson_val* layer;
  yyjson_arr_foreach(layers, i, count, layer) {
    const char* digest = digest_of_object(layer);
    if (digest == nullptr) {
      set_error(REG_ERROR_INVALID, "manifest layer %zu missing valid digest", i);
      return false;
    }
    if (!non_distributable(layer) && !found(digest)) return false;
  }
  return true;
}

// Under the repository's lock: the child manifests found are still stored
// (looked for again when one has moved).
bool confirm_children(const char* repo_name, const manifest_needs& needs) {
  child_finder finder(repo_name);
  for (std::size_t i = 0; i < needs.children.size(); ++i) {
    if (!is_regular_file(needs.child_bodies[i].c_str()) &&
        finder.stored(needs.children[i].c_str()).empty())
      return false;
  }
  return true;
}

// Under the repository's lock: every blob is still stored, and then each
// is claimed, all under one hold of the claim lock, so that a collection
// that has already marked this repository spares them, and a push that is
// refused claims nothing.
bool claim_blobs(const manifest_needs& needs) {
  if (needs.blobs.empty()) return true;
  blob_claim_lock claim(repo_lock::mode::shared);
  if (!claim.held()) {
    set_error(REG_ERROR_STORAGE, "cannot lock blob claims");
    return false;
  }
  for (const std::string& digest : needs.blobs)
    if (!blob_found(digest.c_str())) return false;
  for (const std::string& digest : needs.blobs) {
    switch (claim_blob(digest.c_str())) {
      case claim_result::claimed: break;
      case claim_result::gone:
        set_error(REG_ERROR_NOT_FOUND, "BLOB_UNKNOWN: %s", digest.c_str());
        return false;
      case claim_result::failed:
        set_error(REG_ERROR_STORAGE, "cannot claim blob %s", digest.c_str());
        return false;
    }
  }
  return true;
}

}  // namespace

bool inspect_manifest(const char* repo_name, std::string_view body, std::string& media_type,
                      std::optional<repo_change_lock>& held) {
  json_doc doc = json_parse_strict(body);
  if (!doc) {
    set_error(REG_ERROR_INVALID, "manifest JSON parse failed");
    return false;
  }
  yyjson_val* root = yyjson_doc_get_root(doc.get());
  if (!yyjson_is_obj(root)) {
    set_error(REG_ERROR_INVALID, "manifest must be a JSON object");
    return false;
  }
  if (yyjson_obj_size(root) == 0) {
    set_error(REG_ERROR_INVALID, "manifest missing valid config.digest");
    return false;
  }
  std::string type = media_type_of(root);
  // The presence of "manifests" alone makes the manifest an index.
  yyjson_val* manifests = member(root, "manifests");
  manifest_needs needs;
  bool ok = manifests != nullptr ? check_index(repo_name, manifests, needs)
                                 : check_image(root, needs);
  if (!ok) return false;
  // Nothing is locked, nor a lock file made, for a manifest that fails its
  // checks; what they found is confirmed once the lock is held.
  held.emplace(repo_name, repo_change_lock::reach::manifests);
  if (!held->require_held(repo_name) || !confirm_children(repo_name, needs) ||
      !claim_blobs(needs))
    return false;
  media_type = std::move(type);
  return true;
}

}  // namespace quendral
