#include "core/tag_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "support/temp_store.h"

namespace {

using namespace quendral_test;
using quendral::link_reading;
using quendral::tag_dir;
using quendral::tag_entry;

class TagWalk : public store_test {
 protected:
  std::string tags() const { return tree.tags_dir("app"); }

  // What a walk reports of each tag: the text of its link, or the errno of
  // the failed read.
  static std::map<std::string, std::string> walk(link_reading how) {
    std::map<std::string, std::string> seen;
    tag_dir dir("app", how);
    EXPECT_TRUE(dir.present() && dir.listed());
    EXPECT_TRUE(dir.for_each([&](tag_entry& tag) {
      auto text = tag.link();
      seen[tag.name()] = text ? std::string(*text) : "errno " + std::to_string(tag.error());
      return true;
    }));
    return seen;
  }
};

TEST_F(TagWalk, EveryTagWithItsLinkOrWhyItCannotBeRead) {
  const std::string link = "sha256:" + std::string(64, 'a');
  const std::string longer = link + std::string(100, '\n');
  tree.tag_link("app", "plain", link);
  tree.tag_link("app", "longer", longer);
  make_dirs(tags() + "/bare/current");
  make_dirs(tags() + "/odd/current/link");
  write_text(tags() + "/stray", "a file is no tag");
  ASSERT_EQ(symlink("plain", (tags() + "/alias").c_str()), 0);
  const std::map<std::string, std::string> expected = {
      {"alias", link},
      {"bare", "errno " + std::to_string(ENOENT)},
      {"longer", longer.substr(0, quendral::kLinkReadSize - 1)},
      {"odd", "errno " + std::to_string(EISDIR)},
      {"plain", link},
  };
  EXPECT_EQ(walk(link_reading::cached), expected);
  EXPECT_EQ(walk(link_reading::fresh), expected);
}

TEST_F(TagWalk, StopsWhenTheVisitSaysSo) {
  for (const char* tag : {"a", "b", "c"}) tree.tag_link("app", tag, "x");
  int visits = 0;
  EXPECT_FALSE(tag_dir("app").for_each([&](tag_entry&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);
}

// Only a tags directory that is there but cannot be listed leaves the tags
// unknown; one that is missing, or a file in its place, holds none.
TEST_F(TagWalk, ARepositoryWithoutATagsDirectoryHasNoTags) {
  tag_dir missing("app");
  EXPECT_FALSE(missing.present());
  EXPECT_FALSE(missing.listed());
  write_text(tags(), "not a directory");
  tag_dir file("app");
  EXPECT_FALSE(file.present());
  EXPECT_FALSE(file.listed());
  EXPECT_TRUE(file.for_each([](tag_entry&) { return false; }));
}

}  // namespace
