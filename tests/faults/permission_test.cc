// A store whose directories a user may not write: each operation that would
// write there fails with its message and leaves what was stored before, and
// succeeds once the directory is writable again. The operations run in a
// probe program as a user other than root (root ignores file modes): as
// "nobody" through setpriv when the test runs as root, else as the user
// running the test, who owns the store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <quendral/reg_storage.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "faults/probe_runner.h"
#include "stress/support/images.h"
#include "support/temp_store.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using namespace quendral_fault;
using namespace quendral_stress;
using quendral_test::digest_of;
using quendral_test::hand_to_nobody;
using quendral_test::read_text;

// An operation, the place made unwritable for it, and what it must say.
// Texts use {name} for the values of the store the fixture builds.
struct denial {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  std::string deny;               // below the store root; "." is the root itself
  std::vector<std::string> args;  // the operation and its arguments
  std::string message;            // expected failure message
  std::string unchanged;          // a file whose content must survive, or ""
  // Joined to the root as it stands, without filling in {name} texts, unlike the other paths here.
  std::string remove = "";        // removed first, below the root
  // What the probe opens as its store. OpenANewStore names a directory below the root that does
  // not exist yet, so that opening has to create it.
  std::string probe_root = "{root}";
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const denial& d, std::ostream* out) { *out << d.name; }

// SetUp builds a store in this process, closes it and hands it over; from then on only probe
// processes open it, while the test itself changes modes and reads files. The values_ map links
// the two halves: it turns the {name} texts of a case into the digests and upload ids this store
// really has.
class Permissions : public ::testing::TestWithParam<denial> {
 protected:
  void SetUp() override {
    if (as_root() && !setpriv_found()) GTEST_SKIP() << "setpriv is needed to drop root";
    // The probe may run as nobody and must pass through this directory to reach the store and
    // image.json, so group and others get read and search rights.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    ASSERT_EQ(reg_storage_init(root_.c_str()), 0) << reg_storage_last_error();
    ASSERT_TRUE(upload_blob(config_).ok());
    ASSERT_NE(reg_gc_json(0), nullptr);  // makes the state directory
    std::string tagged, untagged;
    ASSERT_TRUE(put_manifest("app", "v1", image("tagged"), &tagged).ok());
    // Pushed under its own digest instead of a tag name, so the deletion of an untagged manifest
    // has one to work on.
    ASSERT_TRUE(
        put_manifest("app", digest_of(image("untagged")), image("untagged"), &untagged).ok());
    // Skips the seven characters of "sha256:" and takes two hex digits: "sha256:ab12..." gives
    // "ab", the directory below blobs/sha256 that holds the blob.
    const std::string cp = digest_of(config_).substr(7, 2);
    // Two contents for the two ways a finish can fail: fresh needs a prefix directory that must
    // still be made, near goes into the one the config blob already made, where only the rename is
    // left to fail.
    const std::string fresh = blob_contents("fresh", 1, "f5")[0];
    const std::string near = blob_contents("near", 1, cp)[0];
    // The braces belong to the keys, so {config} does not match inside {confighex}. The last two
    // entries start real uploads, which needs the store still open here.
    values_ = {{"{root}", root_},
               {"{config}", digest_of(config_)},
               {"{confighex}", digest_of(config_).substr(7)},
               {"{cp}", cp},
               {"{tagged}", tagged},
               {"{taggedhex}", tagged.substr(7)},
               {"{untagged}", untagged},
               {"{untaggedhex}", untagged.substr(7)},
               {"{fresh}", digest_of(fresh)},
               {"{near}", digest_of(near)},
               {"{nearhex}", digest_of(near).substr(7)},
               {"{image}", dir_ / "image.json"},
               {"{imagedigest}", digest_of(image("new"))},
               {"{upload}", start_upload(fresh)},
               {"{nearupload}", start_upload(near)}};
    quendral_test::write_text(dir_ / "image.json", image("new"));
    // The hand-over comes after the last write to the store, since whatever root created later
    // would not belong to the probe's user.
    reg_storage_cleanup();
    if (as_root()) hand_to_nobody(root_);
  }

  // The same note must give the same bytes each time, because digests are computed from separate
  // calls; a different note gives a different manifest.
  std::string image(const std::string& note) const {
    return image_manifest(digest_of(config_), {}, note);
  }
  // Leaves the upload unfinished for a probe to continue. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string start_upload(const std::string& content) {
    char uuid[37];
    EXPECT_EQ(reg_blob_start_upload(uuid), 0);
    EXPECT_EQ(reg_blob_append_chunk(uuid, content.data(), content.size()), 0);
    return uuid;
  }
  // Replaces each key until none is left, so a value must not contain its own key, or the loop
  // would not end. With an upload id of 12-34, "uploads/{upload}.part" becomes
  // "uploads/12-34.part". Names not in the map stay as they are.
  std::string fill(std::string text) const {
    for (const auto& [key, value] : values_)
      for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
  }
  // Changes the owner's write bit alone, which is enough because the probe runs as the owner. On a
  // directory this forbids creating, renaming and removing entries, while reading them still
  // works. The path must exist, since this form of fs::permissions throws on failure.
  void set_writable(const std::string& relative, bool writable) {
    fs::path path = fs::path(root_) / fill(relative);
    fs::perms write = fs::perms::owner_write;
    fs::permissions(path, write, writable ? fs::perm_options::add : fs::perm_options::remove);
  }

  probe_result probe(const denial& c) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    return run_probe(fill(c.probe_root), args);
  }

  // Declared before root_, which is built from it.
  quendral_test::temp_dir dir_;
  const std::string root_ = dir_ / "store";
  const std::string config_ = "config";
  std::map<std::string, std::string> values_;
};

// Runs the same operation twice, so the denied run must leave behind whatever the second one
// needs: the upload, the tag or the blob.
TEST_P(Permissions, FailsWithItsMessageKeepsTheStoreAndWorksOnceWritable) {
  const denial& c = GetParam();
  if (!c.remove.empty()) fs::remove_all(fs::path(root_) / c.remove);
  std::string kept = c.unchanged.empty() ? "" : read_text(fill("{root}/" + c.unchanged));
  set_writable(c.deny, false);
  probe_result denied = probe(c);
  set_writable(c.deny, true);
  // A start draws its id even when it fails, and its message names that id, so {id} can be filled
  // only after the denied run.
  values_["{id}"] = denied.id;
  // Tells a failure of the library from trouble with the probe: an unknown operation gives 2, and
  // output that cannot be parsed leaves 99.
  EXPECT_EQ(denied.rc, -1);
  EXPECT_EQ(denied.message, fill(c.message));
  if (!c.unchanged.empty()) {
    EXPECT_EQ(read_text(fill("{root}/" + c.unchanged)), kept);
  }
  probe_result again = probe(c);
  EXPECT_EQ(again.rc, 0) << again.message;
}

const std::string kTags = "repositories/app/_manifests/tags";

// The place denied decides which step fails. PushManifest denies the manifests directory, so the
// body cannot be written; MoveTag denies just the tag's current directory, so the body is stored
// and the link fails. RequestCancel denies an existing _gc, while the case after it removes _gc
// and denies the root, so that making the directory fails.
INSTANTIATE_TEST_SUITE_P(
    Denials, Permissions,
    ::testing::Values(
        denial{"StartUpload",
               "uploads",
               {"start"},
               "cannot create upload file: {root}/uploads/{id}.part",
               ""},
        denial{"Append",
               "uploads/{upload}.part",
               {"append", "{upload}", "more"},
               "write error appending chunk",
               "uploads/{upload}.part"},
        denial{
            "Cancel", "uploads", {"cancel", "{upload}"}, "cancel failed", "uploads/{upload}.part"},
        denial{"FinishIntoANewPrefixDirectory",
               "blobs/sha256",
               {"finish", "{upload}", "{fresh}"},
               "mkdirs blob dir failed",
               "uploads/{upload}.part"},
        denial{"FinishIntoAPrefixDirectory",
               "blobs/sha256/{cp}",
               {"finish", "{nearupload}", "{near}"},
               "rename to CAS failed: {root}/blobs/sha256/{cp}/{nearhex}",
               "uploads/{nearupload}.part"},
        denial{"DeleteBlob",
               "blobs/sha256/{cp}",
               {"blob-delete", "{config}"},
               "remove failed",
               "blobs/sha256/{cp}/{confighex}"},
        denial{"PushManifest",
               "repositories/app/_manifests",
               {"put", "app", "{imagedigest}", "{image}"},
               "write manifest body failed",
               ""},
        denial{"MoveTag",
               kTags + "/v1/current",
               {"put", "app", "v1", "{image}"},
               "write tag link failed",
               kTags + "/v1/current/link"},
        denial{"DeleteTag",
               kTags + "/v1/current",
               {"delete", "app", "v1"},
               "delete tag failed",
               kTags + "/v1/current/link"},
        denial{"DeleteTaggedManifest",
               kTags,
               {"delete", "app", "{tagged}"},
               "delete manifest tags failed: app@{tagged}",
               "repositories/app/_manifests/{taggedhex}"},
        denial{"DeleteUntaggedManifest",
               "repositories/app/_manifests",
               {"delete", "app", "{untagged}"},
               "delete manifest failed: app@{untagged}",
               "repositories/app/_manifests/{untaggedhex}"},
        // A tag that cannot be removed keeps the manifest it names.
        denial{"DeleteRepository",
               kTags + "/v1/current",
               {"repo-delete", "app"},
               "delete repository failed: app",
               "repositories/app/_manifests/{taggedhex}"},
        denial{"RequestCancel", "_gc", {"gc-cancel"}, "cannot write gc cancel marker", ""},
        denial{"RequestCancelWithoutStateDirectory",
               ".",
               {"gc-cancel"},
               "cannot create gc state directory",
               "",
               "_gc"},
        denial{"OpenANewStore", ".", {"init"}, "mkdirs failed: {root}/new", "", "", "{root}/new"}),
    [](const ::testing::TestParamInfo<denial>& info) { return info.param.name; });

}  // namespace
