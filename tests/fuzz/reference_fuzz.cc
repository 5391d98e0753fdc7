// Repository names and references through reg_manifest_put, reg_manifest_get
// and reg_manifest_delete. The input is a repository name, a NUL and a
// reference (without a NUL the whole input is the reference of repository
// "r"). Nothing may be written outside the storage root, every failure must
// leave a message, and a manifest stored under a tag must be found and
// deleted under the same names.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <quendral/reg_storage.h>

#include "fuzz/fuzz_support.h"

namespace {

using quendral_fuzz::check;

std::string g_body;
std::string g_digest;

void lay_out() {
  std::string config = quendral_fuzz::push_blob("reference fuzz config");
  g_body = "{\"config\":{\"digest\":\"" + config + "\"}}";
  g_digest = quendral_test::digest_of(g_body);
}

void check_failure_message() {
  std::size_t len = std::strlen(reg_storage_last_error());
  check(len > 0 && len < 1024, "a failure leaves a message of at most 1023 bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quendral_fuzz::fuzz_store store(500, lay_out);
  store.next_input();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto [repo, rest] = quendral_fuzz::split_at_nul(input);
  std::string reference = std::string(rest.substr(0, rest.find('\0')));
  if (rest.data() == nullptr) {
    reference = repo;
    repo = "r";
  }
  bool is_tag = !reference.starts_with("sha256:");

  char digest[72];
  bool stored = reg_manifest_put(repo.c_str(), reference.c_str(), g_body.data(), g_body.size(),
                                 nullptr, digest) == 0;
  if (stored) {
    check(g_digest == digest, "the manifest is stored under its own digest");
  } else {
    check_failure_message();
  }

  char content_type[127];
  char got_digest[72];
  const char* got = reg_manifest_get(repo.c_str(), reference.c_str(), content_type, got_digest);
  if (stored && is_tag) {
    check(got != nullptr && g_body == got, "a stored tag can be fetched");
    check(g_digest == got_digest, "the fetch names the stored digest");
  }
  if (got == nullptr) check_failure_message();

  int deleted = reg_manifest_delete(repo.c_str(), reference.c_str());
  if (stored && is_tag) check(deleted == 0, "a stored tag can be deleted");
  if (deleted != 0) check_failure_message();
  if (stored && is_tag) {
    check(reg_manifest_get(repo.c_str(), reference.c_str(), content_type, got_digest) == nullptr,
          "a deleted tag is gone");
  }
  if (stored) {
    check(reg_repo_delete(repo.c_str()) == 0, "the repository of a stored manifest can be deleted");
  }
  check(store.nothing_outside(), "nothing is written outside the storage root");
  return 0;
}
