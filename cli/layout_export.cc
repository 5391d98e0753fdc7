/*
 * Copies one image from the store into a layout directory, starting at its top manifest. Each
 * manifest is fetched, checked against its digest and written; then an index leads on to its child
 * manifests, and other manifests to their config and layers, which are streamed and hashed on the
 * way. A file already present with the right size is not written again, and blobs_written_ counts
 * only files added. Manifests land before the content they refer to, so a caller should list the
 * image in index.json only once export_manifest has returned.
 */
#include "layout_export.h"

#include "command.h"
#include "file_io.h"
#include "json_doc.h"
#include "listing.h"
#include "upload.h"

#include <quendral/reg_storage.h>

#include <vector>

namespace quendral::cli {

namespace {

// The top manifest has depth 0, so eight levels below it are accepted and a manifest at depth 9 is
// refused.
constexpr int kMaxDepth = 8;

}  // namespace

layout_exporter::layout_exporter(const oci_layout& layout, std::string repo, bool progress)
    : layout_(layout), repo_(std::move(repo)), line_(progress) {}

descriptor layout_exporter::export_manifest(const std::string& reference) {
  fetched m = fetch(repo_, reference);
  if (m.digest.empty()) fail_library();
  layout_.prepare_for_writing();
  write_manifest(m, 0);
  return descriptor{m.content_type, m.digest, static_cast<std::int64_t>(m.body.size()), ""};
}

layout_exporter::fetched layout_exporter::fetch(const std::string& repo,
                                                const std::string& reference) const {
  char content_type[128];
  char digest[REG_DIGEST_SIZE];
  const char* body = reg_manifest_get(repo.c_str(), reference.c_str(), content_type, digest);
  // An empty digest is the sign for "not found"; both callers test for it and choose their own
  // error or fallback.
  if (body == nullptr) return {};
  fetched m{body, content_type, digest};
  if (digest_of_bytes(m.body) != m.digest) {
    fail("stored manifest " + m.digest + " of " + repo + " does not match its digest");
  }
  return m;
}

layout_exporter::fetched layout_exporter::fetch_child(const std::string& digest,
                                                      const std::string& parent) {
  fetched m = fetch(repo_, digest);
  if (!m.digest.empty()) return m;
  // The repository list is read at most once per exporter, and only when a child is missing from
  // repo_, since it means paging through the whole catalog.
  if (!repos_) repos_ = all_repositories();
  for (const std::string& repo : *repos_) {
    if (repo == repo_) continue;
    m = fetch(repo, digest);
    if (!m.digest.empty()) return m;
  }
  fail("child manifest " + digest + " of " + parent + " is not stored in any repository");
}

void layout_exporter::write_manifest(const fetched& m, int depth) {
  if (depth > kMaxDepth) fail("manifest " + m.digest + " is nested deeper than " +
                              std::to_string(kMaxDepth) + " indexes");
  std::string path = layout_.blob_path(m.digest);
  // A missing file yields an empty optional, which equals no size, so this one test covers both
  // absent files and files of the wrong length.
  if (regular_file_size(path) != static_cast<std::int64_t>(m.body.size())) {
    write_file_atomically(path, m.body);
    ++blobs_written_;
  }
  written_.insert(m.digest);
  json_doc doc = parse_json(m.body);
  // A body that is not JSON gives a null root and hence no references: only the manifest itself is
  // written.
  manifest_refs refs = referenced(yyjson_doc_get_root(doc.get()));
  for (const descriptor& ref : refs.refs) {
    if (!refs.is_index) {
      copy_blob(ref);
    } else if (!written_.contains(ref.digest)) {
      write_manifest(fetch_child(ref.digest, m.digest), depth + 1);
    }
  }
}

void layout_exporter::copy_blob(const descriptor& d) {
  std::string dest = layout_.blob_path(d.digest);
  char source[4096];
  check(reg_blob_get_filepath(d.digest.c_str(), source, sizeof source));
  std::optional<std::int64_t> size = regular_file_size(source);
  if (!size) fail("blob not found: " + d.digest);
  // size holds a value here, so a missing dest never compares equal.
  if (regular_file_size(dest) == size) return;  // content-addressed: already there

  unique_fd in = open_for_reading(source);
  pending_file out(dest);
  std::vector<char> chunk(kChunkBytes);
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::int64_t copied = 0;
  // Skips the seven characters of "sha256:" and shows the first 12 hex digits; blob_path has
  // already refused malformed digests.
  std::string label = "export " + d.digest.substr(7, 12) + " ";
  while (std::size_t n = read_some(in.get(), chunk, source)) {
    sha256_update(&ctx, chunk.data(), n);
    write_all(out.fd(), {chunk.data(), n}, dest);
    copied += static_cast<std::int64_t>(n);
    if (line_.enabled()) {
      line_.draw(label + bar(copied, *size, 30) + " " + human_bytes(copied) + " / " +
                 human_bytes(*size));
    }
  }
  std::uint8_t hash[32];
  sha256_final(&ctx, hash);
  // Compared before commit, so content that does not hash to its name is not committed to the
  // layout.
  if (digest_text(hash) != d.digest) fail("stored blob " + d.digest + " does not match its digest");
  out.commit();
  ++blobs_written_;
}

}  // namespace quendral::cli
