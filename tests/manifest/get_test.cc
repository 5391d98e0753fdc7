/*
 * Checks reg_manifest_get, which returns a manifest body and fills the caller's buffers with its
 * media type and digest. A tag is resolved through its link file to a digest, while a digest
 * reference goes to the manifest directly. The tests rewrite or remove the link, content type and
 * body files between fetches to pin down each fallback and error message. They also require that a
 * failed fetch leaves both output buffers as they were.
 */
#include <filesystem>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "manifest/manifest_fixture.h"

namespace {

using namespace quendral_test;

const char kDefaultType[] = "application/vnd.docker.distribution.manifest.v2+json";

class ManifestGet : public manifest_test {
 protected:
  // Fetches reference; returns the body, or "<null>" on failure.
  std::string get(const std::string& repo, const std::string& reference) {
    const char* body = reg_manifest_get(repo.c_str(), reference.c_str(), type_, digest_);
    // Building a std::string from a null pointer is undefined, so failure is mapped to a marker
    // that no pushed manifest body equals.
    return body == nullptr ? "<null>" : body;
  }

  // Expects the fetch to fail with message and leave both buffers alone.
  void expect_missing(const std::string& repo, const std::string& reference,
                      const std::string& message) {
    std::strcpy(type_, "untouched");
    std::strcpy(digest_, "untouched");
    quendral::set_error(REG_ERROR_NONE, "previous");
    EXPECT_EQ(get(repo, reference), "<null>") << reference;
    EXPECT_EQ(reg_storage_last_error(), message) << reference;
    EXPECT_STREQ(type_, "untouched");
    EXPECT_STREQ(digest_, "untouched");
  }

  // Room for 126 characters and the NUL, the length at which a longer stored type is cut.
  char type_[127];
  char digest_[72];
};

TEST_F(ManifestGet, ReturnsTheStoredBodyWithTypeAndDigestByTagAndByDigest) {
  // The trailing whitespace has no meaning in JSON, so getting it back proves the body is returned
  // byte for byte and not rewritten.
  const std::string body = image("app") + "\n\t ";
  const std::string digest = put("library/app", "v1", body, "application/x-custom");
  ASSERT_FALSE(digest.empty()) << reg_storage_last_error();
  for (const std::string& reference : {std::string("v1"), digest}) {
    const char* got = reg_manifest_get("library/app", reference.c_str(), type_, digest_);
    ASSERT_NE(got, nullptr) << reg_storage_last_error();
    EXPECT_EQ(got, body);
    EXPECT_STREQ(type_, "application/x-custom");
    EXPECT_EQ(digest_, digest);
  }
  // Protection never stands in the way of a fetch.
  reg_tag_protection_set("*");
  EXPECT_EQ(get("library/app", "v1"), body);
}

TEST_F(ManifestGet, Failures) {
  const std::string digest = push_image("app", "t", "app");
  std::string upper = digest;
  // Starts after the 7 characters of "sha256:", so only the hex digits change; uppercase ones are
  // refused rather than folded.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::string absent = digest_of("absent");
  // Only the "sha256:" prefix selects the digest path. The same hex behind "sha512:" is looked up
  // as a tag, and so are names that could never be tags, such as ".." or "a/b".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {upper, "invalid digest reference"},
      {digest.substr(0, 70), "invalid digest reference"},
      {digest + "\n", "invalid digest reference"},
      {"sha256:", "invalid digest reference"},
      {absent, "manifest not found: app@" + absent},
      {"sha512:" + digest.substr(7), "tag not found: app:sha512:" + digest.substr(7)},
      {"", "tag not found: app:"},
      {"missing", "tag not found: app:missing"},
      {"a/b", "tag not found: app:a/b"},
      {".", "tag not found: app:."},
      {"..", "tag not found: app:.."},
  };
  for (const auto& [reference, message] : cases) expect_missing("app", reference, message);
  expect_missing("", "t", "invalid repository name");
  expect_missing("a..b", "t", "invalid repository name");
  // A repository that does not exist is reported as a missing tag, with no message of its own.
  expect_missing("nothere", "t", "tag not found: nothere:t");

  const std::vector<std::function<const char*()>> null_calls = {
      [&] { return reg_manifest_get(nullptr, "t", type_, digest_); },
      [&] { return reg_manifest_get("app", nullptr, type_, digest_); },
      [&] { return reg_manifest_get("app", "t", nullptr, digest_); },
      [&] { return reg_manifest_get("app", "t", type_, nullptr); },
  };
  for (const auto& call : null_calls) {
    EXPECT_EQ(call(), nullptr);
    EXPECT_STREQ(reg_storage_last_error(), "NULL argument");
  }
  // Without a store the initialization error comes ahead of the name check, though "a..b" is
  // invalid too.
  reg_storage_cleanup();
  expect_missing("a..b", "t", kNotInitialized);
}

TEST_F(ManifestGet, CorruptOrDanglingLinks) {
  const std::string body = image("app");
  const std::string digest = put("app", "t", body);
  ASSERT_FALSE(digest.empty());
  // A valid link is exactly 71 bytes. These are one byte too long, one too short, empty, the right
  // length without hex digits, and followed by a NUL, which a C string comparison would overlook.
  for (const std::string& link : {digest + "\n", digest.substr(0, 70), std::string(""),
                                  "sha256:" + std::string(64, 'G'), digest + std::string(1, '\0')}) {
    write_text(tag_link("app", "t"), link);
    expect_missing("app", "t", "corrupt tag link: app:t");
  }
  // Restoring the exact digest makes the tag work again, so the failures above came from the link
  // text alone.
  write_text(tag_link("app", "t"), digest);
  EXPECT_EQ(get("app", "t"), body);

  // Without its revision link a manifest is still found through its body.
  std::filesystem::remove(rev_link("app", digest));
  EXPECT_EQ(get("app", digest), body);
  // A link that outlived its body names the reference as given.
  write_text(rev_link("app", digest), digest);
  std::filesystem::remove(body_file("app", digest));
  expect_missing("app", "t", "manifest body not found: app@t");
  expect_missing("app", digest, "manifest body not found: app@" + digest);
}

TEST_F(ManifestGet, MediaTypeFallsBackToTheDefaultAndIsCut) {
  const std::string digest = push_image("app", "t", "app");
  // An empty stored type counts as none and gives the default; 200 characters come back as the
  // first 126.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", kDefaultType},
      {std::string(200, 'x'), std::string(126, 'x')},
      {"text/plain", "text/plain"},
  };
  for (const auto& [stored, returned] : cases) {
    write_text(ct_file("app", digest), stored);
    // The fetch is what fills type_, so it has to succeed before the comparison below means
    // anything.
    ASSERT_NE(get("app", "t"), "<null>");
    EXPECT_EQ(type_, returned);
  }
  // A missing content type file gives the same default as an empty one.
  std::filesystem::remove(ct_file("app", digest));
  ASSERT_NE(get("app", "t"), "<null>");
  EXPECT_STREQ(type_, kDefaultType);
}

TEST_F(ManifestGet, BodiesUpToTheResultBufferComeBackWhole) {
  const std::string small = image("app");
  // Padding with spaces keeps the JSON valid while bringing the body to exactly REG_MANIFEST_MAX
  // bytes, the largest size that must still come back whole.
  std::string largest = small + std::string(REG_MANIFEST_MAX - small.size(), ' ');
  const std::string digest = put("app", "t", largest);
  ASSERT_FALSE(digest.empty()) << reg_storage_last_error();
  EXPECT_EQ(get("app", "t"), largest);
  // A longer body placed in the tree by other means is refused, never cut.
  write_text(body_file("app", digest), largest + "more");
  EXPECT_EQ(get("app", "t"), "<null>");
  EXPECT_STREQ(reg_storage_last_error(), "manifest too large to read: app@t");
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_TOO_LARGE);
}

}  // namespace
