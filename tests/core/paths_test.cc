#include "core/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"

namespace {

using namespace quendral;

const std::string kHex = "ab23456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDigest = "sha256:" + kHex;
const char kUuid[] = "0123abcd-ef01-2345-6789-abcdef012345";

// Sets the storage root for one test and empties it afterwards.
class Paths : public ::testing::Test {
 protected:
  void set_root(const std::string& root) {
    ASSERT_LT(root.size(), sizeof s_root);
    std::memcpy(s_root, root.c_str(), root.size() + 1);
  }
  void TearDown() override { s_root[0] = '\0'; }
};

struct builder_case {
  const char* builder;
  std::function<void(char*)> build;
  std::string expected;  // after the root
};

std::vector<builder_case> builder_cases() {
  const char* d = kDigest.c_str();
  const char* h = kHex.c_str();
  const std::string m = "/repositories/library/app/_manifests";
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
      {"gc_dir", [](char* o) { gc_dir(o); }, "/_gc"},
      {"gc_file", [](char* o) { gc_file("progress.json", o); }, "/_gc/progress.json"},
      {"root_path", [](char* o) { root_path(o, "config.json"); }, "/config.json"},
      {"root_path", [](char* o) { root_path(o, "blobs", "sha256"); }, "/blobs/sha256"},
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
      std::memset(out.data, '#', sizeof out.data);
      c.build(out.data);
      EXPECT_EQ(std::string(out.c_str()), root + c.expected) << c.builder << " under " << root;
    }
  }
}

TEST_F(Paths, JoinAcceptsItsOutputAsBase) {
  set_root("/srv/reg");
  path_buf out;
  path_join("/a", "b", out.data);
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
  EXPECT_EQ(expected.size(), 3499u + 14 + 255 + 12 + 5 + 255 + 13);
  EXPECT_EQ(std::string(out.c_str()), expected);
  manifest_rev_path(repo.c_str(), kHex.c_str(), out.data);
  EXPECT_EQ(std::string(out.c_str()),
            root + "/repositories/" + repo + "/_manifests/revisions/sha256/" + kHex + "/link");
  blob_path_for_digest(kDigest.c_str(), out.data);
  EXPECT_EQ(std::strlen(out.c_str()), root.size() + 81);
  upload_path(kUuid, out.data);
  EXPECT_EQ(std::strlen(out.c_str()), root.size() + 50);
}

TEST_F(Paths, OverlongJoinIsCutWithinTheBuffer) {
  struct {
    char out[kPathCapacity];
    char guard[16];
  } buf;
  std::memset(&buf, '#', sizeof buf);
  const std::string base(kPathCapacity - 10, 'b');
  path_join(base.c_str(), std::string(100, 'c'), buf.out);
  const std::string joined(buf.out);
  EXPECT_EQ(joined, base + "/" + std::string(8, 'c'));
  EXPECT_EQ(joined.size(), kPathCapacity - 1);
  EXPECT_EQ(std::string(buf.guard, sizeof buf.guard), std::string(16, '#'));
}

}  // namespace
