// Images for the stress and fault suites: blob contents, manifest bodies,
// and the client's steps through the public interface. The steps report
// what happened and assert nothing, so that forked children can use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quendral_stress {

// The result of one call and, when it failed, its message.
struct outcome {
  int rc = 0;
  std::string message;
  bool ok() const { return rc == 0; }
};

// count distinct contents "<label>-<i>..."; with a prefix of hex digits,
// only contents whose digest begins with it, so that their blobs share one
// prefix directory.
std::vector<std::string> blob_contents(std::string_view label, int count,
                                       std::string_view prefix = "");

// An image manifest naming a config and layers; note makes bodies differ.
std::string image_manifest(const std::string& config_digest,
                           const std::vector<std::string>& layer_digests,
                           std::string_view note = "");

// Uploads content in the given number of chunks and finishes the upload.
outcome upload_blob(std::string_view content, int chunks = 1);
// Stores a manifest; the digest goes to out_digest when given.
outcome put_manifest(const std::string& repo, const std::string& reference, const std::string& body,
                     std::string* out_digest = nullptr);

}  // namespace quendral_stress
