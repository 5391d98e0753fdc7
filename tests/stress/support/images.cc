/*
 * Builds blob contents and manifest bodies and takes them through the library's upload and put
 * calls. A push uploads its blobs first, then stores a manifest made from their digests. Each step
 * stops at its first failing call and hands back that call's code and message, so the caller
 * decides what counts as an error.
 */
#include "stress/support/images.h"

#include <quendral/reg_storage.h>

#include "support/temp_store.h"

namespace quendral_stress {

using quendral_test::digest_of;
using quendral_test::hex_of;

// Tries nonces until the digest fits: an empty prefix accepts "label-0-0" at once, while "0a"
// needs about 256 tries on average and each further digit 16 times more. A prefix that no digest
// can begin with would loop forever. The search is deterministic, so equal arguments give equal
// contents in every process.
std::vector<std::string> blob_contents(std::string_view label, int count, std::string_view prefix) {
  std::vector<std::string> contents;
  for (int i = 0; i < count; ++i) {
    std::string base = std::string(label) + "-" + std::to_string(i);
    for (int nonce = 0;; ++nonce) {
      std::string content = base + "-" + std::to_string(nonce);
      if (hex_of(content).starts_with(prefix)) {
        contents.push_back(content);
        break;
      }
    }
  }
  return contents;
}

// Digests and note go into the JSON unescaped, so they must hold no quotes or backslashes. Every
// size is written as 1, whatever the blob's length.
std::string image_manifest(const std::string& config_digest,
                           const std::vector<std::string>& layer_digests, std::string_view note) {
  std::string body =
      "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\","
      "\"config\":{\"mediaType\":\"application/vnd.oci.image.config.v1+json\",\"digest\":\"" +
      config_digest + "\",\"size\":1},\"layers\":[";
  for (std::size_t i = 0; i < layer_digests.size(); ++i) {
    if (i > 0) body += ",";
    body += "{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar\",\"digest\":\"" +
            layer_digests[i] + "\",\"size\":1}";
  }
  body += "],\"annotations\":{\"note\":\"" + std::string(note) + "\"}}";
  return body;
}

namespace {

// Must be called right after the failing call, before another library call can replace the last
// error.
outcome failed(int rc) { return {rc, reg_storage_last_error()}; }

}  // namespace

outcome upload_blob(std::string_view content, int chunks) {
  char uuid[37];
  if (int rc = reg_blob_start_upload(uuid); rc != 0) return failed(rc);
  // The added 1 keeps the step above zero and the pieces within the requested number: 10 bytes in
  // 3 chunks give a step of 4 and pieces of 4, 4 and 2. Empty content appends nothing, and a count
  // below 1 is taken as 1.
  std::size_t step = content.size() / static_cast<std::size_t>(chunks < 1 ? 1 : chunks) + 1;
  for (std::size_t at = 0; at < content.size(); at += step) {
    std::string_view piece = content.substr(at, step);
    if (int rc = reg_blob_append_chunk(uuid, piece.data(), piece.size()); rc != 0)
      return failed(rc);
  }
  std::string expected = digest_of(content);
  char digest[72];
  if (int rc = reg_blob_finish_upload(uuid, expected.c_str(), digest); rc != 0) return failed(rc);
  return {};
}

outcome put_manifest(const std::string& repo, const std::string& reference, const std::string& body,
                     std::string* out_digest) {
  char digest[72];
  int rc =
      reg_manifest_put(repo.c_str(), reference.c_str(), body.data(), body.size(), nullptr, digest);
  if (rc != 0) return failed(rc);
  if (out_digest != nullptr) *out_digest = digest;
  return {};
}

}  // namespace quendral_stress
