/*
 * Exercises reg_manifest_delete on a real store tree and checks both the returned message and the
 * files left on disk. Deleting by tag drops that tag's link and takes the manifest along only when
 * no other tag may still point at it. Deleting by digest removes the tags that point at the
 * manifest as well, and it keeps the manifest if a tag is protected, unreadable or cannot be
 * removed. The tests push manifests through the shared fixture, then damage or lock parts of the
 * tree to reach the failure paths.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "manifest/manifest_fixture.h"
#include "support/failure_cases.h"
#include "support/unprivileged.h"

namespace {

using namespace quendral_test;

class ManifestDelete : public manifest_test {
 protected:
  // Covers the three files of a manifest but not its revision directory, whose fate differs
  // between deletion by tag and by digest.
  bool manifest_files_gone(const std::string& repo, const std::string& digest) {
    return !exists(body_file(repo, digest)) && !exists(ct_file(repo, digest)) &&
           !exists(rev_link(repo, digest));
  }
  void expect_delete_fails(const std::string& repo, const std::string& reference,
                           const std::string& message) {
    // Planting another message first means a match below can only come from this call, not from an
    // earlier failure with the same text.
    quendral::set_error(REG_ERROR_NONE, "previous");
    EXPECT_EQ(reg_manifest_delete(repo.c_str(), reference.c_str()), -1) << reference;
    EXPECT_EQ(reg_storage_last_error(), message) << reference;
  }
};

TEST_F(ManifestDelete, ByTagKeepsTheManifestWhileAnotherTagPointsAtIt) {
  const std::string body = image("shared");
  const std::string digest = put("app", "a", body);
  // The digest is computed from the body, so pushing the same body under a second tag must yield
  // the same digest and one shared manifest.
  ASSERT_EQ(put("app", "b", body), digest);
  const std::string other = push_image("app", "c", "other");

  ASSERT_EQ(reg_manifest_delete("app", "a"), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(tag_link("app", "a")));
  // Only the link file goes; the tag's directories stay behind, empty.
  EXPECT_TRUE(std::filesystem::is_empty(m("app", "tags/a/current")));
  EXPECT_TRUE(fetchable("app", "b"));
  EXPECT_TRUE(fetchable("app", digest));
  expect_delete_fails("app", "a", "tag not found: app:a");

  // Tag b was the last one pointing at the manifest, so this deletion removes the manifest files
  // too.
  ASSERT_EQ(reg_manifest_delete("app", "b"), 0) << reg_storage_last_error();
  EXPECT_TRUE(manifest_files_gone("app", digest));
  // substr(7) drops the "sha256:" prefix, as the tree names revisions by the hex part alone.
  EXPECT_TRUE(exists(m("app", "revisions/sha256/" + digest.substr(7))));
  expect_delete_fails("app", digest, "manifest not found: app@" + digest);
  EXPECT_TRUE(fetchable("app", "c"));
  EXPECT_TRUE(fetchable("app", other));
}

TEST_F(ManifestDelete, ACorruptTagLinkRemovesNothing) {
  const std::string digest = push_image("app", "t", "app");
  // One newline after the digest is enough to make the link corrupt, because a link must hold
  // exactly the digest.
  write_text(tag_link("app", "t"), digest + "\n");
  expect_delete_fails("app", "t", "corrupt tag link: app:t");
  EXPECT_EQ(read_text(tag_link("app", "t")), digest + "\n");
  EXPECT_TRUE(exists(body_file("app", digest)));
}

TEST_F(ManifestDelete, ByDigestRemovesTheManifestAndEveryTagPointingAtIt) {
  const std::string body = image("target");
  const std::string digest = put("app", "a", body);
  ASSERT_EQ(put("app", "b", body), digest);
  ASSERT_EQ(put("app", "c", body), digest);
  // Deletion by tag refuses a link with trailing text, but deletion by digest must still count it;
  // otherwise tag c would outlive its manifest.
  write_text(tag_link("app", "c"), digest + "\nextra");  // still points at it
  const std::string other = push_image("app", "keep", "other");

  ASSERT_EQ(reg_manifest_delete("app", digest.c_str()), 0) << reg_storage_last_error();
  // Here the whole tag directory has to go, whereas deletion by tag leaves an empty one.
  for (const char* tag : {"a", "b", "c"}) EXPECT_FALSE(exists(m("app", std::string("tags/") + tag)));
  EXPECT_TRUE(manifest_files_gone("app", digest));
  EXPECT_FALSE(exists(m("app", "revisions/sha256/" + digest.substr(7))));
  EXPECT_TRUE(fetchable("app", "keep"));

  // The last manifest takes the emptied tags directory with it.
  ASSERT_EQ(reg_manifest_delete("app", other.c_str()), 0) << reg_storage_last_error();
  EXPECT_FALSE(exists(m("app", "tags")));
  EXPECT_TRUE(exists(m("app")));
}

TEST_F(ManifestDelete, ByDigestNeedsTheBodyOrTheRevisionLink) {
  const std::string body = image("one");
  // Using the digest itself as the reference stores the manifest without creating a tag.
  const std::string untagged = put("app", digest_of(body), body);
  ASSERT_FALSE(untagged.empty()) << reg_storage_last_error();
  // With the link gone the body alone must be enough to find the manifest; once both are gone, the
  // second deletion reports it as not found.
  std::filesystem::remove(rev_link("app", untagged));
  EXPECT_EQ(reg_manifest_delete("app", untagged.c_str()), 0) << reg_storage_last_error();
  EXPECT_TRUE(manifest_files_gone("app", untagged));
  expect_delete_fails("app", untagged, "manifest not found: app@" + untagged);
}

TEST_F(ManifestDelete, EveryTagIsSeenHoweverManyThereAre) {
  const std::string body = image("popular");
  const std::string digest = put("app", "t0", body);
  // Together with t0 this makes 600 tags on one manifest, so a listing that stopped early would
  // leave some behind.
  for (int i = 1; i < 600; ++i) ASSERT_EQ(put("app", "t" + std::to_string(i), body), digest);
  const std::string lone = push_image("app", "lone", "lone");
  ASSERT_EQ(reg_manifest_delete("app", digest.c_str()), 0) << reg_storage_last_error();
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m("app", "tags"))) {
    EXPECT_EQ(entry.path().filename(), "lone");
    ++left;
  }
  EXPECT_EQ(left, 1u);
  EXPECT_TRUE(fetchable("app", "lone"));
}

TEST_F(ManifestDelete, ProtectedTagsHoldTheirManifests) {
  reg_tag_protection_set("latest");
  const std::string body = image("release");
  const std::string digest = put("app", "latest", body);
  ASSERT_EQ(put("app", "other", body), digest);
  expect_delete_fails("app", "latest", "TAG_IMMUTABLE: app:latest");
  // Tag latest points at this digest, so the protection extends to the manifest. The refusal has
  // to come before the unprotected tag other is touched, which the next check confirms.
  expect_delete_fails("app", digest, "TAG_IMMUTABLE: app:" + digest);
  EXPECT_TRUE(exists(tag_link("app", "other")));
  ASSERT_EQ(reg_manifest_delete("app", "other"), 0) << reg_storage_last_error();
  EXPECT_TRUE(fetchable("app", "latest"));
  EXPECT_TRUE(fetchable("app", digest));
  // A manifest that no protected tag points at may go.
  const std::string free_digest = push_image("app", "free", "free");
  EXPECT_EQ(reg_manifest_delete("app", free_digest.c_str()), 0) << reg_storage_last_error();
}

TEST_F(ManifestDelete, TagsThatCannotBeListedAreNotTakenForNoTags) {
  const std::string digest = push_image("app", "t", "app");
  int rc = 0;
  {
    // Nothing but the call itself while only the repository lock's
    // descriptor can be had: the sanitizers' own checks may need one.
    fd_exhaustion no_fds(1);
    // The result is kept in rc and checked after the scope, when the descriptors are free again
    // for the file reads.
    rc = reg_manifest_delete("app", digest.c_str());
  }
  EXPECT_EQ(rc, -1);
  // A failed listing must be an error: read as an empty tag list, it would let the manifest go
  // while tag t still points at it.
  EXPECT_EQ(reg_storage_last_error(), "delete manifest tags failed: app@" + digest);
  EXPECT_TRUE(fetchable("app", "t"));
  EXPECT_TRUE(exists(body_file("app", digest)));
}

// A tag whose link cannot be read may point at the manifest: deleting
// another tag of it leaves the manifest in place, and a deletion by digest
// fails before it removes anything.
TEST_F(ManifestDelete, ATagWhoseLinkCannotBeReadKeepsTheManifest) {
  const std::string body = image("shared");
  const std::string digest = put("app", "a", body);
  ASSERT_EQ(put("app", "b", body), digest);
  // Mode 0 does not stop root from reading the link, so the deletions run through the unprivileged
  // helper and hand back their outcomes as one string.
  ASSERT_EQ(chmod(tag_link("app", "b").c_str(), 0), 0);
  const std::string messages = run_as_unprivileged_owner(root(), [&] {
    std::string out;
    // Order matters: tag a is deleted first, so by the time the digest is tried only the
    // unreadable tag b remains.
    for (const std::string& reference : {std::string("a"), digest})
      out += (reg_manifest_delete("app", reference.c_str()) == 0 ? "ok"
                                                                 : reg_storage_last_error()) +
             std::string(";");
    return out;
  });
  // The link must be readable again before the fetch through tag b at the end.
  chmod(tag_link("app", "b").c_str(), 0644);
  EXPECT_EQ(messages, "ok;delete manifest tags failed: app@" + digest + ";");
  EXPECT_FALSE(exists(tag_link("app", "a")));
  EXPECT_TRUE(fetchable("app", "b"));
}

TEST_F(ManifestDelete, ATagDirectoryThatCannotBeDeletedKeepsTheManifest) {
  const std::string body = image("target");
  const std::string digest = put("app", "a", body);
  ASSERT_EQ(put("app", "b", body), digest);
  {
    undeletable_tree stuck(m("app", "tags/a"), "stuck");
    expect_delete_fails("app", digest, "delete manifest tags failed: app@" + digest);
    // Tag b must be gone whichever of the two tags is visited first, so the failure on a does not
    // end the pass. The manifest itself is still kept.
    EXPECT_FALSE(exists(m("app", "tags/b")));
    EXPECT_TRUE(fetchable("app", digest));
  }
}

// The checks run in the order null arguments, initialization, repository name, reference. A
// reference starting with "sha256:" is held to the digest format, while an empty one or one with a
// slash ends as a tag that is not found.
TEST_F(ManifestDelete, ArgumentChecksInOrder) {
  push_image("app", "t", "app");
  expect_failures({
      {"NULL repository", [] { return reg_manifest_delete(nullptr, "t"); }, "NULL argument"},
      {"NULL reference", [] { return reg_manifest_delete("app", nullptr); }, "NULL argument"},
      {"empty repository", [] { return reg_manifest_delete("", "t"); }, "invalid repository name"},
      {"bad repository", [] { return reg_manifest_delete("a..b", "t"); },
       "invalid repository name"},
      {"short digest", [] { return reg_manifest_delete("app", "sha256:abc"); },
       "invalid digest reference"},
      {"empty tag", [] { return reg_manifest_delete("app", ""); }, "tag not found: app:"},
      {"tag with a slash", [] { return reg_manifest_delete("app", "x/y"); },
       "tag not found: app:x/y"},
  });
  // After cleanup a null argument is still reported first, but the bad name "a..b" now yields the
  // initialization error, which places that check between the two.
  reg_storage_cleanup();
  EXPECT_EQ(reg_manifest_delete("app", nullptr), -1);
  EXPECT_STREQ(reg_storage_last_error(), "NULL argument");
  EXPECT_EQ(reg_manifest_delete("a..b", "t"), -1);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
  // None of the refused calls may have removed the tag pushed at the start.
  EXPECT_TRUE(exists(tag_link("app", "t")));
}

}  // namespace
