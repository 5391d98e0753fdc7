// Manifest bodies through reg_manifest_put, on a store that holds a config
// blob, two layer blobs and, in another repository, one manifest that an
// index can name. A body that is stored must come back byte for byte under
// the SHA-256 of its bytes; a body that is refused must be refused with one
// of the validation messages and leave nothing behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <quendral/reg_storage.h>

#include "fuzz/fuzz_support.h"

namespace {

using quendral_fuzz::check;

constexpr char kRepo[] = "fuzz/app";
constexpr char kTag[] = "t";

// The fixtures; the seed corpus names their digests.
void lay_out() {
  std::string config = quendral_fuzz::push_blob("fuzz config");
  quendral_fuzz::push_blob("fuzz layer 1");
  quendral_fuzz::push_blob("fuzz layer 2");
  std::string child = "{\"config\":{\"digest\":\"" + config + "\"}}";
  char digest[72];
  check(reg_manifest_put("fuzz/base", "child", child.data(), child.size(), nullptr, digest) == 0,
        "storing the child manifest");
}

bool known_refusal(std::string_view message) {
  static constexpr std::string_view exact[] = {
      "manifest JSON parse failed",           "manifest must be a JSON object",
      "manifest missing valid config.digest", "manifest \"manifests\" must be an array",
      "manifest layers must be an array",     "manifest too large",
  };
  for (std::string_view m : exact) {
    if (message == m) return true;
  }
  return message.starts_with("BLOB_UNKNOWN: sha256:") ||
         (message.starts_with("manifest index entry ") &&
          message.ends_with(" missing valid digest")) ||
         (message.starts_with("manifest layer ") && message.ends_with(" missing valid digest"));
}

void check_stored(std::string_view body, const char* digest) {
  check(quendral_test::digest_of(body) == digest, "the digest is the SHA-256 of the body");
  char content_type[127];
  char got_digest[72];
  const char* got = reg_manifest_get(kRepo, kTag, content_type, got_digest);
  check(got != nullptr, "a stored manifest can be fetched by its tag");
  // The body comes back whole, as NUL-terminated text (JSON holds no NUL).
  std::string_view expected = body.substr(0, body.find('\0'));
  check(std::string_view(got) == expected, "the body comes back unchanged");
  check(std::strcmp(got_digest, digest) == 0, "the fetch names the stored digest");
  check(content_type[0] != '\0', "a stored manifest has a content type");
  check(reg_manifest_delete(kRepo, digest) == 0, "a stored manifest can be deleted by digest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quendral_fuzz::fuzz_store store(2000, lay_out);
  store.next_input();
  std::string_view body(reinterpret_cast<const char*>(data), size);
  char digest[72] = "untouched";
  if (reg_manifest_put(kRepo, kTag, data, size, nullptr, digest) == 0) {
    check_stored(body, digest);
  } else {
    check(known_refusal(reg_storage_last_error()), "a refusal names its reason");
    check(std::strcmp(digest, "untouched") == 0, "a refusal leaves out_digest alone");
    std::string manifests = store.root() + "/repositories/fuzz/app/_manifests";
    check(!quendral_test::exists(manifests + "/" + quendral_test::hex_of(body)) &&
              !quendral_test::exists(manifests + "/tags/t/current/link"),
          "a refusal stores nothing");
  }
  return 0;
}
