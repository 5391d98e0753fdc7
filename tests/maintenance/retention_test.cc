/*
 * Runs tag retention over small stores and compares the whole JSON result. A tag is selected by
 * its rank among the newest of its repository or by its age, both taken from the modification time
 * of its link, so the tests date links after creating them. Dry runs check the selection, its
 * counts and the spared tags; real runs also check which links and manifests are left. Further
 * tests make links unreadable, block the repository lock, or move a tag from a second process in
 * the middle of a run. The last ones cover the 500-element list, escaping and a closed store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "maintenance/maintenance_store.h"
#include "maintenance/retention.h"
#include "support/unprivileged.h"

namespace {

using namespace quendral_test;

// Added to whole days in many ages below, so that the seconds a test takes cannot carry a tag into
// the next day.
constexpr std::time_t kHour = 3600;
constexpr std::time_t kDay = 86400;

// The policy as the result repeats it. A zero in keep_n or days switches that rule off.
struct policy_doc {
  bool dry;
  int keep_n, days;
  bool include_latest;
};

// The document up to the "deleted" array, then the given elements.
std::string document(const policy_doc& p, int repos, int total, int deleted, int latest,
                     int prot, const std::vector<std::string>& elements) {
  // The kept count is derived, not passed: whatever was not deleted counts as kept, including
  // selected tags whose deletion failed.
  std::string doc = "{\"dry_run\":" + std::string(p.dry ? "true" : "false") +
                    ",\"keep_n\":" + std::to_string(p.keep_n) + ",\"days\":" + std::to_string(p.days) +
                    ",\"include_latest\":" + (p.include_latest ? "true" : "false") +
                    ",\"repos_scanned\":" + std::to_string(repos) + ",\"tags_total\":" + std::to_string(total) +
                    ",\"tags_deleted\":" + std::to_string(deleted) +
                    ",\"tags_kept\":" + std::to_string(total - deleted) +
                    ",\"latest_protected\":" + std::to_string(latest) + ",\"protected\":" + std::to_string(prot) +
                    ",\"deleted\":[";
  // The comma goes before each element but the first, so an empty list stays "[]".
  for (std::size_t i = 0; i < elements.size(); ++i) doc += (i ? "," : "") + elements[i];
  return doc + "]}";
}

// The strings go in unescaped, so a test with quotes or control characters has to spell out its
// element itself.
std::string element(const std::string& repo, const std::string& tag, const std::string& digest, int age_days) {
  return "{\"repository\":\"" + repo + "\",\"tag\":\"" + tag + "\",\"digest\":\"" + digest +
         "\",\"age_days\":" + std::to_string(age_days) + "}";
}

class Retention : public manifest_test {
 protected:
  // Taken once per test, so the ages of its links are measured from one moment and their ranks do
  // not depend on how long the pushes take.
  const std::time_t now = std::time(nullptr);

  // Pushes an image under repo:tag and dates its link age seconds back.
  std::string tagged(const std::string& repo, const std::string& tag, const std::string& seed,
                     std::time_t age) {
    std::string digest = push_image(repo, tag, seed);
    // This has to follow the push, which writes the link and so gives it the current time.
    set_mtime(tag_link(repo, tag), now - age);
    return digest;
  }
};

TEST_F(Retention, AStoreWithoutRepositoriesSelectsNothing) {
  // Seven is neither result the flag can have, so a zero afterwards was stored by the call.
  int truncated = 7;
  // An earlier message is planted to show that a successful run clears it.
  quendral::set_error(REG_ERROR_NONE, "previous");
  EXPECT_EQ(reg_retention_json(1, 1, 1, 0, &truncated),
            document({true, 1, 1, false}, 0, 0, 0, 0, 0, {}));
  EXPECT_EQ(truncated, 0);
  EXPECT_STREQ(reg_storage_last_error(), "");
}

TEST_F(Retention, SelectsByRankAndAgeSparingLatestAndProtectedTags) {
  const std::string a = tagged("app", "new", "a1", kHour);
  const std::string mid = tagged("app", "mid", "a2", 2 * kDay + kHour);
  const std::string old = tagged("app", "old", "a3", 5 * kDay + kHour);
  const std::string latest = tagged("app", "latest", "a4", 10 * kDay + kHour);
  tagged("lib", "x", "l1", kHour);
  const std::string y = tagged("lib", "y", "l2", kHour);  // same time as x: x ranks first
  const std::string e_mid = element("app", "mid", mid, 2);
  const std::string e_old = element("app", "old", old, 5);
  const std::string e_latest = element("app", "latest", latest, 10);
  const std::string e_y = element("lib", "y", y, 0);
  // In app the order is new, mid, old, latest, and either rule alone selects a tag. Keeping 2
  // reaches old and latest; latest is spared and counted, while mid ranks second and so is not
  // counted as protected. Keeping 1 also reaches mid, now counted as protected, and y in lib. With
  // keep 3 and days 2, mid and old rank within three but are at least two days old, so age selects
  // them. With both rules off nothing is spared either, so both counts are 0.
  struct {
    const char* rules;
    policy_doc policy;
    int latest_protected, protected_tags;
    std::vector<std::string> selected;
  } cases[] = {
      {"app:mid", {true, 0, 0, false}, 0, 0, {}},
      {"app:mid", {true, 2, 0, false}, 1, 0, {e_old}},
      {"app:mid", {true, 1, 0, false}, 1, 1, {e_old, e_y}},
      {"app:mid", {true, 1, 0, true}, 0, 1, {e_old, e_latest, e_y}},
      {"", {true, 1, 0, false}, 1, 0, {e_mid, e_old, e_y}},
      {"app:mid", {true, 0, 3, false}, 1, 0, {e_old}},
      // Within the newest three, mid and old are old enough.
      {"app:mid", {true, 3, 2, false}, 1, 1, {e_old}},
      {"", {true, 3, 2, false}, 1, 0, {e_mid, e_old}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " keep " + std::to_string(c.policy.keep_n) + " days " +
                 std::to_string(c.policy.days) + " latest " + std::to_string(c.policy.include_latest));
    // The protection rules outlast a call, so each row sets its own; the empty text removes those
    // of the row before.
    reg_tag_protection_set(c.rules);
    int truncated = 7;
    EXPECT_EQ(reg_retention_json(1, c.policy.keep_n, c.policy.days, c.policy.include_latest, &truncated),
              document(c.policy, 2, 6, static_cast<int>(c.selected.size()), c.latest_protected,
                       c.protected_tags, c.selected));
    EXPECT_EQ(truncated, 0);
  }
  // Negative limits are reported as 0 and switch their rules off, so even this real run selects
  // nothing. The truncation flag may be null.
  EXPECT_EQ(reg_retention_json(0, -5, -1, 0, nullptr), document({false, 0, 0, false}, 2, 6, 0, 0, 0, {}));
  for (const char* tag : {"new", "mid", "old", "latest"}) EXPECT_TRUE(exists(tag_link("app", tag))) << tag;
}

TEST_F(Retention, AgesAreWholeDaysAndTheAgeRuleStartsAtTheLimit) {
  // The run gets this moment as its clock, which makes ages exact to the second: 86399 seconds is
  // 0 days and 86400 is 1.
  const std::time_t fixed = 2000000000;
  set_mtime(tree.tag_link("app", "short", "sha256:" + std::string(64, '1')), fixed - kDay + 1);
  set_mtime(tree.tag_link("app", "day", "sha256:" + std::string(64, '2')), fixed - kDay);
  const char* doc = quendral::run_retention(true, {0, 1, false}, fixed, nullptr);
  EXPECT_EQ(doc, document({true, 0, 1, false}, 1, 2, 1, 0, 0,
                          {element("app", "day", "sha256:" + std::string(64, '2'), 1)}));
  // One second short of two days, 172799 seconds, still counts as 1 day: ages round down.
  set_mtime(tree.tag_link("app", "day", "sha256:" + std::string(64, '2')), fixed - 2 * kDay + 1);
  // Now the rank rule selects: short is newer and takes the single kept place, leaving day as the
  // second.
  doc = quendral::run_retention(true, {1, 0, false}, fixed, nullptr);
  EXPECT_NE(std::string(doc).find("\"age_days\":1}"), std::string::npos) << doc;
}

TEST_F(Retention, ARealRunDeletesTagsAndTheManifestsTheyWereLastToName) {
  const std::string shared = tagged("app", "a", "one", kHour);
  // The same image has the same digest, so a and b name one manifest.
  ASSERT_EQ(put("app", "b", image("one")), shared);
  set_mtime(tag_link("app", "b"), now - 2 * kHour);
  const std::string other = tagged("app", "c", "two", 3 * kHour);
  // Begins with "sha256:" so it is gathered, but deleting it fails.
  set_mtime(tree.tag_link("app", "bad", "sha256:zz"), now - 4 * kHour);
  // Both tags of this manifest go, and the manifest with them.
  const std::string pair = tagged("app", "d", "three", 5 * kHour);
  ASSERT_EQ(put("app", "e", image("three")), pair);
  set_mtime(tag_link("app", "e"), now - 6 * kHour);

  // Only a, the newest, is kept. Five tags are listed, newest first, but four counted as deleted,
  // because the list holds what was selected and the count what really went.
  EXPECT_EQ(reg_retention_json(0, 1, 0, 0, nullptr),
            document({false, 1, 0, false}, 1, 6, 4, 0, 0,
                     {element("app", "b", shared, 0), element("app", "c", other, 0),
                      element("app", "bad", "sha256:zz", 0), element("app", "d", pair, 0),
                      element("app", "e", pair, 0)}));
  // One tag that could not be deleted neither fails the run nor leaves an error behind.
  EXPECT_STREQ(reg_storage_last_error(), "");
  for (const char* tag : {"b", "c", "d", "e"}) EXPECT_FALSE(exists(tag_link("app", tag))) << tag;
  // Tag a still names this manifest, so deleting b must not take it.
  EXPECT_TRUE(exists(body_file("app", shared)));
  // A manifest goes with its body, its content type file and its revision link; one left behind
  // would be an orphan.
  for (const std::string& gone : {other, pair}) {
    EXPECT_FALSE(exists(body_file("app", gone)));
    EXPECT_FALSE(exists(ct_file("app", gone)));
    EXPECT_FALSE(exists(rev_link("app", gone)));
  }
  // A second look finds two tags, a and bad, and selects the one that could not be deleted once
  // more.
  EXPECT_EQ(reg_retention_json(1, 1, 0, 0, nullptr),
            document({true, 1, 0, false}, 1, 2, 1, 0, 0, {element("app", "bad", "sha256:zz", 0)}));
}

// A kept tag whose link cannot be read may name the manifest of a deleted
// one: that manifest stays.
TEST_F(Retention, ATagWhoseLinkCannotBeReadKeepsTheManifests) {
  const std::string shared = tagged("app", "old", "one", 3 * kDay);
  ASSERT_EQ(put("app", "hidden", image("one")), shared);
  // The mode stops the owner but not root, hence the run under an unprivileged user below.
  ASSERT_EQ(chmod(tag_link("app", "hidden").c_str(), 0), 0);
  const std::string doc = run_as_unprivileged_owner(root(), [] {
    // The error text stands in for a missing document, so a failed run shows its reason in the
    // comparison.
    const char* d = reg_retention_json(0, 0, 1, 1, nullptr);
    return std::string(d != nullptr ? d : reg_storage_last_error());
  });
  // The link has to be readable again before the lookup through it at the end.
  chmod(tag_link("app", "hidden").c_str(), 0644);
  // The total is 1: a tag whose link cannot be read is not counted, yet it still holds back the
  // removal of manifests.
  EXPECT_EQ(doc, document({false, 0, 1, true}, 1, 1, 1, 0, 0, {element("app", "old", shared, 3)}));
  EXPECT_FALSE(exists(tag_link("app", "old")));
  EXPECT_TRUE(exists(body_file("app", shared)));
  char type[127], digest[72];
  EXPECT_NE(reg_manifest_get("app", "hidden", type, digest), nullptr);
}

TEST_F(Retention, OnlyTagsWithALinkToADigestTakePart) {
  const std::string digest = "sha256:" + std::string(64, 'c');
  set_mtime(tree.tag_link("app", "good", digest), now - 2 * kDay);
  // A tag directory without a link file, a link that does not begin with "sha256:" and a plain
  // file among the tags are passed over. The total below is therefore 1, not just the deleted
  // count.
  make_dirs(tree.tags_dir("app") + "/no-link/current");
  set_mtime(tree.tag_link("app", "not-a-link", "md5:" + std::string(32, '0')), now - 2 * kDay);
  // A name that reads as a digest reference is no tag: deleting it would
  // delete a manifest with all its tags.
  set_mtime(tree.tag_link("app", digest, digest), now - 2 * kDay);
  write_text(tree.tags_dir("app") + "/file", digest);
  EXPECT_EQ(reg_retention_json(0, 0, 1, 0, nullptr),
            document({false, 0, 1, false}, 1, 1, 1, 0, 0, {element("app", "good", digest, 2)}));
  EXPECT_FALSE(exists(tree.tag_link_path("app", "good")));
  EXPECT_TRUE(exists(tree.tag_link_path("app", digest)));
}

// True when the process waits for a lock: /proc/locks shows a blocked
// request as "N: -> FLOCK ... pid ...".
bool waits_for_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  // The spaces keep process 12 from matching 123.
  const std::string pid_field = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(pid_field) != std::string::npos) return true;
  // Also the answer when the file cannot be opened, since the loop then reads no line.
  return false;
}

// A tag pushed again between the gathering of a real run and its deletions
// is kept with its new manifest, and not counted. A second process holds
// the repository's lock until the run waits for it, then moves the tag as a
// push would, under that lock.
TEST_F(Retention, ATagPushedAgainDuringTheRunIsKept) {
  const std::string old = tagged("app", "v1", "old", 3 * kDay);
  const std::string fresh_body = image("fresh");
  // Pushed by digest, so no tag names it yet; its body is in place when the second process points
  // the tag at it.
  const std::string fresh = put("app", digest_of(fresh_body), fresh_body);
  ASSERT_FALSE(fresh.empty());
  // The pipe holds the run back until the other process has the lock. Otherwise the run could
  // finish its deletions before there was anything to wait for.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Read before the fork, because the child watches for its parent's wait.
  const pid_t runner = getpid();
  const pid_t pusher = fork();
  ASSERT_GE(pusher, 0);
  if (pusher == 0) {
    {
      // The inner block releases the lock at its end; _exit runs no destructors.
      quendral::repo_change_lock lock("app", quendral::repo_change_lock::reach::manifests);
      if (write(ready[1], "x", 1) != 1) _exit(2);
      while (!waits_for_lock(runner)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The stream is a temporary, closed at the end of this statement, so the new digest is in
      // the file before the lock is let go.
      std::ofstream(tag_link("app", "v1"), std::ios::trunc) << fresh;
    }
    // Leaves without unwinding, so the child neither tears down the fixture it shares with the
    // parent nor goes on with the tests.
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  // The list still shows the digest and age found while gathering, but the deleted count is 0
  // because the link had changed by the time the lock was held.
  EXPECT_EQ(reg_retention_json(0, 0, 1, 0, nullptr),
            document({false, 0, 1, false}, 1, 1, 0, 0, 0, {element("app", "v1", old, 3)}));
  int status = 0;
  // Status 2 would mean the child never managed to signal; any failure there makes the result
  // above meaningless.
  ASSERT_EQ(waitpid(pusher, &status, 0), pusher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(tag_link("app", "v1")), fresh);
  EXPECT_TRUE(exists(body_file("app", fresh)));
}

// A repository whose lock cannot be had keeps every tag: the run changes
// nothing it could not lock, and counts nothing as deleted.
TEST_F(Retention, ARepositoryThatCannotBeLockedKeepsItsTags) {
  const std::string old = tagged("app", "v1", "old", 3 * kDay);
  quendral::path_buf lock;
  quendral::repo_lock_file("app", lock.data);
  // A link to itself: the lock file can be neither opened nor made again.
  std::filesystem::remove(lock.data);
  std::filesystem::create_symlink(std::filesystem::path(lock.data).filename(), lock.data);
  // As with a tag that moved, the selection is listed while the count of deletions stays at 0.
  EXPECT_EQ(reg_retention_json(0, 0, 1, 0, nullptr),
            document({false, 0, 1, false}, 1, 1, 0, 0, 0, {element("app", "v1", old, 3)}));
  EXPECT_EQ(read_text(tag_link("app", "v1")), old);
  EXPECT_TRUE(exists(body_file("app", old)));
}

// Every tag is judged, however many; the list of selected tags stops at 500.
TEST_F(Retention, EveryTagIsSeenAndTheListHoldsFiveHundred) {
  // All links share a digest with no manifest behind it, which is enough because these runs are
  // dry.
  const std::string digest = "sha256:" + std::string(64, 'd');
  set_mtime(tree.tag_link("old", "u", digest), now - 4 * kDay - kHour);
  for (int i = 0; i < 500; ++i) {
    char name[8];
    // Padding to three digits makes name order match number order, which decides the rank among
    // links of equal age.
    std::snprintf(name, sizeof name, "t%03d", i);
    set_mtime(tree.tag_link("old", name, digest), now - 5 * kDay - kHour);
  }
  for (int i = 0; i < 4100; ++i)
    set_mtime(tree.tag_link("r" + std::to_string(i % 10), "t" + std::to_string(i), digest),
              now - 2 * kDay - kHour);

  // At 5 days the 500 t tags of repository old fill the list exactly, so nothing is cut. At 4 days
  // u joins them; being newer it comes first and pushes out t499. At 2 days all 1 + 500 + 4100 =
  // 4601 tags are selected, but old comes before r0 to r9, so the list ends at the same element.
  struct {
    int days, selected, truncated;
    const char* last;
  } cases[] = {{5, 500, 0, "t499"}, {4, 501, 1, "t498"}, {2, 4601, 1, "t498"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    int truncated = 7;
    std::string doc = reg_retention_json(1, 0, c.days, 0, &truncated);
    EXPECT_TRUE(doc.starts_with("{\"dry_run\":true,\"keep_n\":0,\"days\":" + std::to_string(c.days) +
                                ",\"include_latest\":false,\"repos_scanned\":11,\"tags_total\":4601,"
                                "\"tags_deleted\":" + std::to_string(c.selected) + ","))
        << doc.substr(0, 300);
    EXPECT_EQ(truncated, c.truncated);
    std::size_t elements = 0;
    // Elements are counted by their opening text, since the count in the document goes beyond the
    // list.
    for (std::size_t at = doc.find("{\"repository\""); at != std::string::npos;
         at = doc.find("{\"repository\"", at + 1))
      ++elements;
    EXPECT_EQ(elements, 500u);
    EXPECT_TRUE(doc.ends_with(element("old", c.last, digest, 5) + "]}")) << doc.substr(doc.size() - 200);
  }
}

// Names and links that need escaping, and a list too long for the result
// buffer, still give one valid document.
TEST_F(Retention, TheDocumentStaysValidJson) {
  set_mtime(tree.tag_link("app", "q\"t\x01", "sha256:\"}\n"), now - 2 * kDay);
  int truncated = 7;
  EXPECT_EQ(reg_retention_json(1, 0, 1, 0, &truncated),
            document({true, 0, 1, false}, 1, 1, 1, 0, 0,
                     {"{\"repository\":\"app\",\"tag\":\"q\\\"t\\u0001\",\"digest\":\"sha256:\\\"}\\n\","
                      "\"age_days\":2}"}));

  const std::string repo(255, 'r');
  // Each control byte grows to six characters when escaped. With the long names one element takes
  // about 2,200 bytes, and 500 of them over a million.
  const std::string link = "sha256:" + std::string(64, '\x02');
  for (int i = 0; i < 500; ++i) {
    std::string tag(255, '\x01');
    // The first three bytes become 100 to 599, which gives 500 distinct names of full length.
    tag.replace(0, 3, std::to_string(100 + i));
    set_mtime(tree.tag_link(repo, tag, link), now - 2 * kDay);
  }
  const char* doc = reg_retention_json(1, 0, 1, 0, &truncated);
  ASSERT_TRUE(json_doc(doc).valid()) << std::string(doc).substr(std::strlen(doc) - 200);
  EXPECT_EQ(truncated, 1);
  // Strictly less, which leaves room for the terminating zero.
  EXPECT_LT(std::strlen(doc), quendral::kResultCapacity);
  // The 500 new tags and the one in app: a shortened list leaves the counts whole.
  EXPECT_NE(std::string(doc).find("\"tags_deleted\":501,"), std::string::npos);
}

TEST(RetentionClosed, NeedsAnOpenStore) {
  int truncated = 7;
  EXPECT_EQ(reg_retention_json(1, 1, 1, 1, &truncated), nullptr);
  EXPECT_STREQ(reg_storage_last_error(), kNotInitialized);
  // The flag is reset even when the call fails, so a caller never reads an old value.
  EXPECT_EQ(truncated, 0);
}

}  // namespace
