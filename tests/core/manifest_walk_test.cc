/*
 * Checks which entries of a repository's manifests directory are handed to the body visitor, which
 * to the visitor for leftover temporaries, and which are passed over. Each test lays out files for
 * the repository "app" and records the callbacks. The return value tells whether the directory
 * could be listed, not whether the visit ran to its end.
 */
#include "core/manifest_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "support/temp_store.h"

namespace {

using namespace quendral_test;
using quendral::for_each_manifest_body;
using quendral::manifest_body;

class ManifestWalk : public store_test {
 protected:
  std::string manifests() const { return tree.manifests_dir("app"); }
  std::string in_manifests(const std::string& name) const { return manifests() + "/" + name; }
};

TEST_F(ManifestWalk, BodiesAndTheLeftoversOfCutWrites) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  write_text(in_manifests(a), "{}");
  write_text(in_manifests(a + ".ct"), "text/plain");
  // The target is relative and so resolves inside the manifests directory. The body is reported
  // under the link's own name and path, not the target's.
  ASSERT_EQ(symlink(a.c_str(), in_manifests(b).c_str()), 0);  // a link to a file is a file
  make_dirs(in_manifests(c));                                  // a directory is no body
  // One digit short, and below 64 upper-case digits: near misses that must reach neither visitor.
  write_text(in_manifests(d.substr(1)), "63 digits");
  write_text(in_manifests(std::string(64, 'A')), "upper case");
  make_dirs(in_manifests("revisions/sha256/" + a));
  make_dirs(in_manifests("tags"));
  const std::string cut = "." + a + ".4242.0.tmp";
  write_text(in_manifests(cut), "partial");
  // Has the name of a temporary but is a link, so it is not reported although the file it leads to
  // is.
  ASSERT_EQ(symlink(cut.c_str(), in_manifests("." + a + ".4242.1.tmp").c_str()), 0);
  write_text(in_manifests(".hidden"), "");

  std::map<std::string, std::string> bodies;
  std::set<std::string> temporaries;
  bool listed = for_each_manifest_body(
      "app",
      [&](const manifest_body& body) {
        bodies[body.hex] = body.path;
        // Returning true asks for the next body.
        return true;
      },
      [&](const char* path) { temporaries.insert(path); });
  EXPECT_TRUE(listed);
  EXPECT_EQ(bodies, (std::map<std::string, std::string>{{a, in_manifests(a)}, {b, in_manifests(b)}}));
  EXPECT_EQ(temporaries, std::set<std::string>{in_manifests(cut)});
}

TEST_F(ManifestWalk, StopsWhenTheVisitSaysSo) {
  for (char digit : {'1', '2', '3'}) write_text(in_manifests(std::string(64, digit)), "{}");
  int visits = 0;
  // The second visit returns false and ends the walk, yet the call returns true. Only the count is
  // checked, since directory order is not fixed.
  EXPECT_TRUE(for_each_manifest_body("app", [&](const manifest_body&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);
}

TEST_F(ManifestWalk, AMissingManifestsDirectoryIsToldApart) {
  // Only a missing directory gives ENOENT, which lets a caller treat it as "no manifests". A file
  // in its place must give another error.
  errno = 0;
  EXPECT_FALSE(for_each_manifest_body("app", [](const manifest_body&) { return true; }));
  EXPECT_EQ(errno, ENOENT);
  write_text(manifests(), "not a directory");
  errno = 0;
  EXPECT_FALSE(for_each_manifest_body("app", [](const manifest_body&) { return true; }));
  EXPECT_NE(errno, ENOENT);
}

}  // namespace
