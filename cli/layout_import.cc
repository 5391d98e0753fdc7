/*
 * Stores images from a layout directory depth first: a manifest's children or blobs go in before
 * the manifest itself, so what it refers to is there when it is put. Manifest files are checked
 * for size and digest before their references are followed. Blobs the store already has are only
 * counted, the others are uploaded with a progress line. stored_ keeps a child shared by several
 * indexes from being stored twice, and summary_ gathers the totals over all import calls.
 */
#include "layout_import.h"

#include "command.h"
#include "file_io.h"
#include "json_doc.h"
#include "upload.h"

#include <quendral/reg_storage.h>

namespace quendral::cli {

namespace {

// Index within index within ...: deeper nesting than this is refused.
constexpr int kMaxDepth = 8;

// The size of the layout file at path, which must match the descriptor.
std::int64_t checked_size(const std::string& path, const descriptor& d, const char* kind) {
  std::optional<std::int64_t> size = regular_file_size(path);
  if (!size) fail(std::string(kind) + " " + d.digest + " is missing from the layout");
  // A negative size means the descriptor gave no usable one; the comparison is then skipped and
  // the file's own size counts.
  if (d.size >= 0 && *size != d.size) {
    fail(path + " holds " + std::to_string(*size) + " bytes, its descriptor says " +
         std::to_string(d.size));
  }
  return *size;
}

// Removes blobs this import added, when the manifest they were for failed.
class fresh_blobs {
 public:
  std::vector<std::string> digests;
  bool keep = false;
  // Runs during unwinding too, which is how a failure anywhere in store_manifest removes the
  // uploads. Only digests that ensure_blob uploaded are listed, so blobs that were there before
  // are not touched.
  ~fresh_blobs() {
    if (keep) return;
    for (const std::string& d : digests) reg_blob_delete(d.c_str());
  }
};

}  // namespace

layout_importer::layout_importer(const oci_layout& layout, std::string repo, bool progress)
    : layout_(layout), repo_(std::move(repo)), line_(progress) {}

void layout_importer::import(const descriptor& d, const std::string& tag) {
  store_manifest(d, tag, 0);
  // Reached only when the whole tree is stored. Child manifests are not listed, just the one the
  // caller asked for.
  summary_.manifests.push_back({tag.empty() ? d.digest : tag, d.digest, d.media_type});
}

void layout_importer::store_manifest(const descriptor& d, const std::string& reference,
                                     int depth) {
  if (depth > kMaxDepth) fail("manifest " + d.digest + " is nested deeper than " +
                              std::to_string(kMaxDepth) + " indexes");
  std::string body = read_manifest(d);
  json_doc doc = parse_json(body);
  manifest_refs refs = referenced(yyjson_doc_get_root(doc.get()));
  // Each manifest has its own list, so the blobs of a child that is already stored stay in place
  // when its parent fails.
  fresh_blobs fresh;
  for (const descriptor& ref : refs.refs) {
    if (!refs.is_index) {
      ensure_blob(ref, fresh.digests);
    } else if (!stored_.contains(ref.digest)) {
      // The empty reference stores the child under its digest; tags are given to top-level
      // manifests only.
      store_manifest(ref, "", depth + 1);
    }
  }
  put_manifest(d, reference, body);
  // Must follow the put: set earlier, a rejected manifest would leave its fresh blobs behind.
  fresh.keep = true;
  stored_.insert(d.digest);
}

std::string layout_importer::read_manifest(const descriptor& d) const {
  std::string path = layout_.blob_path(d.digest);
  // The limit is tested on the file size, before the content is read into memory.
  if (checked_size(path, d, "manifest") > kManifestMax) {
    fail("manifest " + d.digest + " is larger than the " + std::to_string(kManifestMax) +
         " bytes the store takes");
  }
  std::string body = read_small_file(path, kManifestMax);
  std::string actual = digest_of_bytes(body);
  if (actual != d.digest) {
    fail(path + " does not match its digest " + d.digest + " (its content is " + actual + ")");
  }
  return body;
}

void layout_importer::ensure_blob(const descriptor& d, std::vector<std::string>& uploaded) {
  int present = reg_blob_exists(d.digest.c_str());
  // A negative result is a library error and must not be taken for "absent", which would start an
  // upload.
  if (present < 0) fail_library();
  if (present == 1) {
    ++summary_.blobs_present;
    return;
  }
  std::string path = layout_.blob_path(d.digest);
  std::int64_t size = checked_size(path, d, "blob");
  unique_fd fd = open_for_reading(path);
  std::string label = "import " + d.digest.substr(7, 12) + " ";
  upload_stream(fd.get(), path, d.digest, [&](std::int64_t sent) {
    if (line_.enabled()) {
      line_.draw(label + bar(sent, size, 30) + " " + human_bytes(sent) + " / " + human_bytes(size));
    }
  });
  // Recorded once the upload has succeeded, so cleanup does not delete a blob that was never
  // stored.
  uploaded.push_back(d.digest);
  ++summary_.blobs_uploaded;
  summary_.bytes_uploaded += size;
}

void layout_importer::put_manifest(const descriptor& d, const std::string& reference,
                                   const std::string& body) {
  const std::string& ref = reference.empty() ? d.digest : reference;
  char digest[REG_DIGEST_SIZE];
  // A null media type stands for a descriptor that names none.
  if (reg_manifest_put(repo_.c_str(), ref.c_str(), body.data(), body.size(),
                       d.media_type.empty() ? nullptr : d.media_type.c_str(), digest) != 0) {
    fail("manifest " + d.digest + ": " + reg_storage_last_error());
  }
}

}  // namespace quendral::cli
