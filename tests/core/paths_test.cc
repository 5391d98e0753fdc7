/*
 * Fixes the layout of the storage tree by comparing every path built here with its full expected
 * text. The builders that start at the root read it from the global s_root, so a test has to set
 * that first, and the fixture empties it afterwards. A second group checks the recognisers that
 * sort directory entries by name, and feeds built names back to them so that both sides stay in
 * step. The last tests cover the limits: the longest paths that must fit, and a join that is too
 * long.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"

namespace {

using namespace quendral;

// 64 lower-case hex digits. The first two, "ab", also name the subdirectory in which the blob is
// filed.
const std::string kHex = "ab23456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDigest = "sha256:" + kHex;
const char kUuid[] = "0123abcd-ef01-2345-6789-abcdef012345";

// Sets the storage root for one test and empties it afterwards.
class Paths : public ::testing::Test {
 protected:
  void set_root(const std::string& root) {
    // Strictly less, to leave a byte for the NUL. A fatal failure in a helper returns from the
    // helper only, so the calling test would go on with the old root.
    ASSERT_LT(root.size(), sizeof s_root);
    std::memcpy(s_root, root.c_str(), root.size() + 1);
  }
  // s_root is shared by the whole process, so without this a later test would run with the root of
  // an earlier one.
  void TearDown() override { s_root[0] = '\0'; }
};

struct builder_case {
  const char* builder;
  std::function<void(char*)> build;
  std::string expected;  // after the root
};

std::vector<builder_case> builder_cases() {
  // The lambdas copy these pointers and run after this function has returned. That works because
  // they point into constants of namespace scope, not into locals.
  const char* d = kDigest.c_str();
  const char* h = kHex.c_str();
  const std::string m = "/repositories/library/app/_manifests";
  // The lock numbers are written as two lower-case hex digits with a leading zero: 0x3c gives
  // "r3c" and 7 gives "t07".
  return {
      {"blob_path_for_digest", [=](char* o) { blob_path_for_digest(d, o); },
       "/blobs/sha256/ab/" + kHex},
      {"blob_prefix_dir", [=](char* o) { blob_prefix_dir(d, o); }, "/blobs/sha256/ab"},
      {"upload_path", [](char* o) { upload_path(kUuid, o); },
       std::string("/uploads/") + kUuid + ".part"},
      {"repo_dir", [](char* o) { repo_dir("library/app", o); }, "/repositories/library/app"},
      {"manifest_dir", [](char* o) { manifest_dir("library/app", o); }, m},
      {"manifest_tags_dir", [](char* o) { manifest_tags_dir("library/app", o); }, m + "/tags"},
      {"manifest_tag_path", [](char* o) { manifest_tag_path("library/app", "stable", o); },
       m + "/tags/stable/current/link"},
      {"manifest_body_path", [=](char* o) { manifest_body_path("library/app", h, o); },
       m + "/" + kHex},
      {"manifest_ct_path", [=](char* o) { manifest_ct_path("library/app", h, o); },
       m + "/" + kHex + ".ct"},
      {"manifest_rev_dir", [=](char* o) { manifest_rev_dir("library/app", h, o); },
       m + "/revisions/sha256/" + kHex},
      {"manifest_rev_path", [=](char* o) { manifest_rev_path("library/app", h, o); },
       m + "/revisions/sha256/" + kHex + "/link"},
      {"manifest_tag_link_dir",
       [](char* o) { manifest_tag_link_dir("library/app", "stable", o); },
       m + "/tags/stable/current"},
      {"config_path", [](char* o) { config_path(o); }, "/config.json"},
      {"blob_store_dir", [](char* o) { blob_store_dir(o); }, "/blobs/sha256"},
      {"uploads_dir", [](char* o) { uploads_dir(o); }, "/uploads"},
      {"repositories_dir", [](char* o) { repositories_dir(o); }, "/repositories"},
      {"gc_dir", [](char* o) { gc_dir(o); }, "/_gc"},
      {"gc_progress_path", [](char* o) { gc_progress_path(o); }, "/_gc/progress.json"},
      {"gc_cancel_path", [](char* o) { gc_cancel_path(o); }, "/_gc/cancel"},
      {"gc_last_run_path", [](char* o) { gc_last_run_path(o); }, "/_gc/last_run"},
      {"gc_lock_path", [](char* o) { gc_lock_path(o); }, "/_gc/lock"},
      {"blob_claims_dir", [](char* o) { blob_claims_dir(o); }, "/_gc/claims"},
      {"blob_claim_path", [=](char* o) { blob_claim_path(h, o); }, "/_gc/claims/" + kHex},
      {"locks_dir", [](char* o) { locks_dir(o); }, "/_locks"},
      {"repo_lock_path", [](char* o) { repo_lock_path(0x3c, o); }, "/_locks/r3c"},
      {"tree_lock_path", [](char* o) { tree_lock_path(7, o); }, "/_locks/t07"},
      {"blob_lock_path", [](char* o) { blob_lock_path(o); }, "/_locks/blobs"},
      // Components are used as given: nothing is added, removed or resolved.
      {"manifest_tag_path", [](char* o) { manifest_tag_path("a\\b", "v1.0", o); },
       "/repositories/a\\b/_manifests/tags/v1.0/current/link"},
  };
}

TEST_F(Paths, EveryBuilderUnderBothRootForms) {
  // A root still ending in "/" (one of two trailing slashes removed at
  // initialisation) gives a doubled slash right after it.
  for (const std::string root : {"/srv/reg", "/srv/reg/", "rel"}) {
    set_root(root);
    for (const builder_case& c : builder_cases()) {
      path_buf out;
      // Filled with '#' first, so that a builder which did not end its text with a NUL would show
      // extra characters.
      std::memset(out.data, '#', sizeof out.data);
      c.build(out.data);
      // The root is put in front as it stands: "/srv/reg/" with "/uploads" gives
      // "/srv/reg//uploads", and "rel" gives a relative path.
      EXPECT_EQ(std::string(out.c_str()), root + c.expected) << c.builder << " under " << root;
    }
  }
}

// The forms that do not start at the root: a tag link below a tags
// directory already built, the names a repository deletion keeps (relative
// to the manifests directory), and a write's temporary beside its target.
TEST_F(Paths, NamesBelowAGivenPlace) {
  path_buf out;
  tag_link_in("/srv/reg/repositories/app/_manifests/tags", "v1", out.data);
  EXPECT_STREQ(out.c_str(), "/srv/reg/repositories/app/_manifests/tags/v1/current/link");
  EXPECT_EQ(tag_dir_name("v1"), "tags/v1");
  EXPECT_EQ(tag_link_name("v1"), "tags/v1/current/link");
  EXPECT_EQ(manifest_ct_name(kHex), kHex + ".ct");
  EXPECT_EQ(rev_link_name(kHex), "revisions/sha256/" + kHex + "/link");

  // The temporary stays in the target's directory, where a rename onto the target does not cross
  // filesystems. Its name is a dot, the target's name, the two numbers and ".tmp".
  ASSERT_TRUE(write_temp_path("/srv/reg/_gc/progress.json", 42, 7, out.data));
  EXPECT_STREQ(out.c_str(), "/srv/reg/_gc/.progress.json.42.7.tmp");
  // A target without a slash has no directory part, and none is added.
  ASSERT_TRUE(write_temp_path("config.json", 1, 0, out.data));
  EXPECT_STREQ(out.c_str(), ".config.json.1.0.tmp");
  // At most kTempNameChars of the target's name, so that the temporary
  // fits a directory entry whatever the target is called.
  const std::string long_name(200, 'n');
  ASSERT_TRUE(write_temp_path(("/d/" + long_name).c_str(), 1, 2, out.data));
  EXPECT_EQ(std::string(out.c_str()), "/d/." + long_name.substr(0, kTempNameChars) + ".1.2.tmp");
  // The directory part is kPathCapacity - 8 characters long and ".x.1.2.tmp" adds ten, two more
  // than the capacity. The target itself would fit. The call returns false here, whereas path_join
  // cuts.
  EXPECT_FALSE(write_temp_path(("/" + std::string(kPathCapacity - 10, 'd') + "/x").c_str(), 1,
                               2, out.data));
}

// Every name a walk must tell apart, each with the recogniser that must
// take it; every other recogniser must refuse it.
TEST(PathNames, AcceptedAndRefusedNames) {
  // The order must match that of the recognisers below, as the loop turns a table index into a
  // kind.
  enum kind { blob, body, upload, manifests, former_lock, temp };
  const std::vector<std::pair<const char*, bool (*)(std::string_view)>> recognisers = {
      {"is_blob_file_name", is_blob_file_name},
      {"is_manifest_body_name", is_manifest_body_name},
      {"is_upload_file_name", is_upload_file_name},
      {"is_manifests_dir_name", is_manifests_dir_name},
      {"is_former_lock_file_name", is_former_lock_file_name},
      {"is_write_temp_name", is_write_temp_name},
  };
  // Blob files, manifest bodies, claim files and lock files of the former
  // naming are all named by 64 hex digits.
  const std::vector<kind> hex_kinds = {blob, body, former_lock};
  struct name_case {
    std::string name;
    std::vector<kind> accepted_by;
  };
  const std::string upper = "AB" + kHex.substr(2);
  // A temporary needs the leading dot, a target name of 1 to kTempNameChars characters, and two
  // decimal numbers. "..1.2.tmp" fails for its empty name, ".link.1.tmp" for its missing number,
  // and one character more than the limit is refused.
  const std::vector<name_case> cases = {
      {kHex, hex_kinds},
      {std::string(kUuid) + ".part", {upload}},
      {"anything.part", {upload}},
      {"_manifests", {manifests}},
      {"." + kHex + ".12345.0.tmp", {temp}},
      {".link.1.99.tmp", {temp}},
      {"." + std::string(kTempNameChars, 'n') + ".1.2.tmp", {temp}},
      // Refused by all.
      {upper, {}},
      {kHex.substr(1), {}},
      {kHex + "0", {}},
      {kHex + ".ct", {}},
      {"sha256:" + kHex, {}},
      {".part", {}},
      {std::string(kUuid) + ".part.tmp", {}},
      {std::string(kUuid) + ".PART", {}},
      {"_manifests ", {}},
      {"_Manifests", {}},
      {"manifests", {}},
      {"." + std::string(kTempNameChars + 1, 'n') + ".1.2.tmp", {}},
      {"..1.2.tmp", {}},
      {".link.1.tmp", {}},
      {".link.x.2.tmp", {}},
      {".link.1..tmp", {}},
      {"link.1.2.tmp", {}},
      {".link.1.2.tmp~", {}},
      {"", {}},
  };
  for (const name_case& c : cases) {
    for (std::size_t k = 0; k < recognisers.size(); ++k) {
      // Each name is tried on all recognisers, so a kind absent from accepted_by counts as a
      // required refusal. Adding a recogniser therefore tests it against every name here.
      bool expected = std::find(c.accepted_by.begin(), c.accepted_by.end(),
                                static_cast<kind>(k)) != c.accepted_by.end();
      EXPECT_EQ(recognisers[k].second(c.name), expected)
          << recognisers[k].first << "(\"" << c.name << "\")";
    }
  }
}

// What a builder makes, the matching recogniser takes.
TEST_F(Paths, BuiltNamesAreRecognised) {
  set_root("/srv/reg");
  // Returns a copy, because the next builder overwrites the buffer the view points into.
  auto last = [](const path_buf& p) {
    std::string_view s(p.c_str());
    return std::string(s.substr(s.rfind('/') + 1));
  };
  path_buf out;
  blob_path_for_digest(kDigest.c_str(), out.data);
  EXPECT_TRUE(is_blob_file_name(last(out)));
  manifest_body_path("app", kHex.c_str(), out.data);
  EXPECT_TRUE(is_manifest_body_name(last(out)));
  upload_path(kUuid, out.data);
  EXPECT_TRUE(is_upload_file_name(last(out)));
  manifest_dir("app", out.data);
  EXPECT_TRUE(is_manifests_dir_name(last(out)));
  ASSERT_TRUE(write_temp_path("/srv/reg/x/link", 123, 4, out.data));
  EXPECT_TRUE(is_write_temp_name(last(out)));
  // The name of 300 characters is over the recogniser's limit and passes only because the builder
  // shortens it first.
  ASSERT_TRUE(write_temp_path(("/srv/reg/x/" + std::string(300, 'n')).c_str(), 123, 4, out.data));
  EXPECT_TRUE(is_write_temp_name(last(out)));
}

TEST_F(Paths, JoinAcceptsItsOutputAsBase) {
  set_root("/srv/reg");
  path_buf out;
  path_join("/a", "b", out.data);
  // Base and output are the same buffer, so a longer path can be built step by step. Joining an
  // empty name adds just the slash.
  path_join(out, "c", out.data);
  path_join(out, "", out.data);
  EXPECT_STREQ(out.c_str(), "/a/b/c/");
}

TEST_F(Paths, LongestTreePathsFit) {
  // The longest root, repository name and tag still give whole paths.
  const std::string root = "/" + std::string(kRootCapacity - 2, 'r');
  set_root(root);
  const std::string repo(255, 'n');
  const std::string tag(255, 't');
  path_buf out;
  manifest_tag_path(repo.c_str(), tag.c_str(), out.data);
  const std::string expected =
      root + "/repositories/" + repo + "/_manifests/tags/" + tag + "/current/link";
  // The root, "/repositories/", the repository, "/_manifests/", "tags/", the tag and
  // "/current/link", 4053 in all. A change to the root's capacity or to one of these names shows
  // up here.
  EXPECT_EQ(expected.size(), 3499u + 14 + 255 + 12 + 5 + 255 + 13);
  EXPECT_EQ(std::string(out.c_str()), expected);
  manifest_rev_path(repo.c_str(), kHex.c_str(), out.data);
  EXPECT_EQ(std::string(out.c_str()),
            root + "/repositories/" + repo + "/_manifests/revisions/sha256/" + kHex + "/link");
  blob_path_for_digest(kDigest.c_str(), out.data);
  // "/blobs/sha256/ab/" is 17 characters and the digest adds 64.
  EXPECT_EQ(std::strlen(out.c_str()), root.size() + 81);
  upload_path(kUuid, out.data);
  // "/uploads/" is 9 characters, the id 36 and ".part" 5.
  EXPECT_EQ(std::strlen(out.c_str()), root.size() + 50);
}

TEST_F(Paths, OverlongJoinIsCutWithinTheBuffer) {
  // Both members are char arrays, so the guard lies directly behind the output without padding.
  struct {
    char out[kPathCapacity];
    char guard[16];
  } buf;
  std::memset(&buf, '#', sizeof buf);
  const std::string base(kPathCapacity - 10, 'b');
  path_join(base.c_str(), std::string(100, 'c'), buf.out);
  const std::string joined(buf.out);
  // The base takes kPathCapacity - 10 characters and the slash one, so eight of the hundred c fit
  // before the NUL in the last byte. The cut is silent: the result is a valid string but not the
  // path asked for.
  EXPECT_EQ(joined, base + "/" + std::string(8, 'c'));
  EXPECT_EQ(joined.size(), kPathCapacity - 1);
  EXPECT_EQ(std::string(buf.guard, sizeof buf.guard), std::string(16, '#'));
}

}  // namespace
