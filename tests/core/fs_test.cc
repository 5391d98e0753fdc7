/*
 * Runs the file helpers against real files and checks both the return code and what is left on
 * disk. Each test builds a small layout below the fixture's directory, makes the call, then reads
 * the layout back by other means: a sorted directory listing, stat, or a watch that records every
 * event. The failure tests matter most, as they fix what must survive: old content, link targets,
 * neighbouring files, and no stray temporaries. Some tests change process-wide state such as the
 * file-size limit, or make a directory unremovable, and put it back before they read the results.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/stale.h"
#include "support/temp_store.h"

namespace {

using namespace quendral;
using quendral_test::exists;
using quendral_test::make_dirs;
using quendral_test::read_text;
using quendral_test::temp_dir;
using quendral_test::write_text;

namespace fsys = std::filesystem;

// Googletest builds a new fixture object for each test, so names such as "file" or "tree" can be
// used again without clashing.
class Fs : public ::testing::Test {
 protected:
  // Returns a temporary string: at(x).c_str() holds only until the end of the full expression it
  // stands in. Keep the string in a variable to use the pointer longer.
  std::string at(std::string_view relative) const { return dir_ / relative; }
  // Names in a directory, sorted.
  std::vector<std::string> names_in(const std::string& path) const {
    // The iterator skips "." and ".." but yields other dot names, so a leftover temporary file
    // shows up here. Its order is unspecified, hence the sort.
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  temp_dir dir_;
};

// ---- read_file / read_file_alloc ---------------------------------------

TEST_F(Fs, ReadFileReadsAtMostBufSizeMinusOneBytes) {
  write_text(at("ten"), "0123456789");
  write_text(at("empty"), "");
  write_text(at("nul"), std::string("a\0b", 3));
  struct read_case {
    const char* file;
    std::uint64_t buf_size;
    std::string expected;
  };
  // One byte of buf_size is kept for the NUL. Size 4 yields "012", size 10 still loses the last
  // digit, 11 is the first to hold all ten, and size 1 yields an empty string. A short read is a
  // success, not an error.
  const read_case cases[] = {
      {"ten", 4, "012"},
      {"ten", 10, "012345678"},
      {"ten", 11, "0123456789"},
      {"ten", 64, "0123456789"},
      {"ten", 1, ""},
      {"empty", 16, ""},
      {"nul", 16, std::string("a\0b", 3)},
  };
  for (const read_case& c : cases) {
    // The eight spare bytes keep buf[buf_size] inside the vector, so that a write one past the end
    // changes a '#' instead of unrelated memory.
    std::vector<char> buf(c.buf_size + 8, '#');
    // 999 matches no expected length, so a call that forgot to set len would be noticed.
    std::uint64_t len = 999;
    ASSERT_EQ(read_file(at(c.file).c_str(), buf.data(), c.buf_size, &len), 0) << c.file;
    EXPECT_EQ(len, c.expected.size()) << c.file << " into " << c.buf_size;
    // Built from len rather than up to the first NUL, so the byte after the NUL in "a\0b" is
    // compared too.
    EXPECT_EQ(std::string(buf.data(), len), c.expected);
    EXPECT_EQ(buf[len], '\0');
    EXPECT_EQ(buf[c.buf_size], '#') << "nothing written past buf_size";
  }
  // The length pointer is optional. Eight bytes of room give seven digits and the NUL.
  char buf[8];
  EXPECT_EQ(read_file(at("ten").c_str(), buf, sizeof buf, nullptr), 0);
  EXPECT_STREQ(buf, "0123456");
}

// A failed read leaves the caller's length as it was and hands out no allocation. A directory is
// refused just like a missing file.
TEST_F(Fs, ReadFileFailures) {
  make_dirs(at("dir"));
  for (const char* path : {"missing", "dir"}) {
    char buf[16];
    std::uint64_t len = 999;
    EXPECT_EQ(read_file(at(path).c_str(), buf, sizeof buf, &len), -1) << path;
    EXPECT_EQ(len, 999u) << path;
    file_bytes bytes;
    EXPECT_EQ(read_file_alloc(at(path).c_str(), bytes), -1) << path;
    EXPECT_EQ(bytes.data, nullptr);
  }
}

TEST_F(Fs, ReadFileAllocReadsWholeFilesUpTo64MiB) {
  write_text(at("empty"), "");
  write_text(at("small"), std::string("x\0y\n", 4));
  ASSERT_EQ(::truncate(at("empty").c_str(), 0), 0);
  for (const auto& [file, content] :
       {std::pair{"empty", std::string()}, std::pair{"small", std::string("x\0y\n", 4)}}) {
    // Declared inside the loop so that each read starts from an empty record.
    file_bytes bytes;
    ASSERT_EQ(read_file_alloc(at(file).c_str(), bytes), 0) << file;
    EXPECT_EQ(bytes.view(), content);
    // The byte after the content is a NUL not counted in len, so text can be used as a C string
    // even when the file is empty.
    EXPECT_EQ(bytes.data[bytes.len], '\0');
  }

  // Sparse files of exactly the cap and one byte more.
  write_text(at("cap"), "");
  write_text(at("over"), "");
  // Growing a file with truncate writes no data, so the cap is tested without filling the disk.
  // Reading it still takes kReadAllocCap bytes of memory and one more for the NUL.
  ASSERT_EQ(::truncate(at("cap").c_str(), kReadAllocCap), 0);
  ASSERT_EQ(::truncate(at("over").c_str(), kReadAllocCap + 1), 0);
  file_bytes cap;
  ASSERT_EQ(read_file_alloc(at("cap").c_str(), cap), 0);
  EXPECT_EQ(cap.len, kReadAllocCap);
  EXPECT_EQ(cap.data[cap.len], '\0');
  file_bytes over;
  // Cleared so that the EFBIG below can only come from this call. That value sets "too large"
  // apart from other failures.
  errno = 0;
  EXPECT_EQ(read_file_alloc(at("over").c_str(), over), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(over.data, nullptr);
}

// ---- write_file -------------------------------------------------------

TEST_F(Fs, WriteFileCreatesAndReplacesLeavingNoTemporaryFile) {
  // The loop writes the same name again and again. Going from a long text to a short one and then
  // to nothing would expose a tail of old bytes, and the 300000-byte content comes last.
  const std::string file = at("link");
  for (const std::string& content :
       {std::string("sha256:first and a longer text"), std::string("short"), std::string(),
        std::string("\0\xff\n", 3), std::string(300000, 'b')}) {
    ASSERT_EQ(write_file(file.c_str(), content.data(), content.size()), 0);
    EXPECT_EQ(read_text(file), content);
    // The listing includes dot names, so this also proves that the temporary is gone after each
    // write.
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"link"});
  }
}

TEST_F(Fs, WriteFileFailuresLeaveTheOldContentAndNoTemporaryFile) {
  write_text(at("keep"), "old content");
  make_dirs(at("adir/inner"));
  const std::string data(1000, 'n');
  // Missing parent directories are not created by write_file; the caller has to make them first.
  EXPECT_EQ(write_file(at("missing/file").c_str(), "x", 1), -1);
  // A directory cannot be replaced by a file.
  EXPECT_EQ(write_file(at("adir").c_str(), "x", 1), -1);
  EXPECT_TRUE(exists(at("adir/inner")));

  // A write cut short by the file-size limit.
  std::signal(SIGXFSZ, SIG_IGN);
  // Once 100 bytes are in the file, further writing fails with EFBIG. The kernel also sends
  // SIGXFSZ, which would end the test process if it were not ignored.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered. An ordinary user may raise it again up to the hard limit,
  // which makes the restore below possible.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both results are stored and checked only after the limit is back, because the test's own
  // output may go to a file and would fall under the same limit. The 1000 bytes of data cannot fit
  // in 100, so both the replacing and the creating write must fail.
  int replace_rc = write_file(at("keep").c_str(), data.data(), data.size());
  int create_rc = write_file(at("new").c_str(), data.data(), data.size());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_EQ(replace_rc, -1);
  EXPECT_EQ(create_rc, -1);

  EXPECT_EQ(read_text(at("keep")), "old content");
  // Neither "new" nor a temporary may remain. The directory that could not be replaced is still
  // there with its content.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"adir", "keep"}));
  EXPECT_EQ(names_in(at("adir")), std::vector<std::string>{"inner"});
}

// Events seen by a watch on a directory: (mask, name).
std::vector<std::pair<std::uint32_t, std::string>> read_events(int fd) {
  // Reads until the queue is empty. The descriptor must be non-blocking: the last read then fails
  // with EAGAIN and ends the loop, where a blocking one would wait forever.
  std::vector<std::pair<std::uint32_t, std::string>> events;
  // One read returns several records back to back, and the buffer is cast to inotify_event, so it
  // needs that type's alignment.
  alignas(inotify_event) char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // An event about the watched directory itself carries no name and has len 0. Otherwise len
      // includes padding NULs, so the name is taken as a C string.
      events.emplace_back(ev->mask, ev->len > 0 ? ev->name : "");
      // Records vary in size: the fixed header is followed by len bytes of name.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  return events;
}

TEST_F(Fs, WriteFileNeverOpensTheTargetAndItsTemporaryNameStartsWithADot) {
  const std::string file = at("current");
  // The first pass creates the file and the second replaces the one left by the first, so both
  // ways are watched.
  for (bool existing : {false, true}) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The watch must be in place before the write. As it covers all events, even an open of the
    // target by its own name would be recorded.
    ASSERT_GE(::inotify_add_watch(fd, dir_.path().c_str(), IN_ALL_EVENTS), 0);
    ASSERT_EQ(write_file(file.c_str(), "sha256:abc", 10), 0);
    auto events = read_events(fd);
    ::close(fd);

    std::set<std::string> temp_names;
    bool moved_in = false;
    for (const auto& [mask, name] : events) {
      // The directory itself, opened to be synced.
      if (name.empty()) continue;
      if (name == "current") {
        // A reader of the target only ever sees whole files put in place by
        // a rename.
        EXPECT_EQ(mask & ~IN_ISDIR, IN_MOVED_TO) << "existing=" << existing;
        moved_in = true;
      } else {
        // rfind with position 0 can match only at the start, so a result of 0 means the name
        // begins with a dot.
        EXPECT_EQ(name.rfind('.', 0), 0u) << name;
        temp_names.insert(name);
      }
    }
    EXPECT_TRUE(moved_in);
    // The set folds the many events of one temporary into one name. A size of 1 means that a
    // single temporary was used for the write.
    EXPECT_EQ(temp_names.size(), 1u);
    EXPECT_EQ(read_text(file), "sha256:abc");
  }
}

// ---- remove_file ------------------------------------------------------

TEST_F(Fs, RemoveFileRemovesOnlyRegularFiles) {
  write_text(at("f"), "x");
  make_dirs(at("d"));
  EXPECT_EQ(remove_file(at("f").c_str()), 0);
  EXPECT_FALSE(exists(at("f")));
  // Removing what is already gone succeeds, and so does the call on a directory, which stays. A
  // return of 0 therefore does not tell the caller that something was removed.
  EXPECT_EQ(remove_file(at("f").c_str()), 0);
  EXPECT_EQ(remove_file(at("d").c_str()), 0);
  EXPECT_TRUE(fsys::is_directory(at("d")));
}

// ---- list_dir ---------------------------------------------------------

TEST_F(Fs, ListDirListsEveryEntry) {
  // Pairs of name and is_dir. Even numbers become directories and odd ones files, so a flag that
  // was stuck at one value would fail.
  std::set<std::pair<std::string, int>> expected;
  for (int i = 0; i < 600; ++i) {
    std::string name = "e" + std::to_string(i);
    if (i % 2 == 0) {
      make_dirs(at("big/" + name));
    } else {
      write_text(at("big/" + name), "");
    }
    expected.insert({name, i % 2 == 0});
  }
  make_dirs(at("elsewhere"));
  fsys::create_directory_symlink(at("elsewhere"), at("big/to_dir"));
  fsys::create_symlink(at("big/e1"), at("big/to_file"));
  fsys::create_symlink(at("nowhere"), at("big/dangling"));
  // is_dir describes what a link points at: 1 for a link to a directory, 0 for a link to a file. A
  // dangling link is still listed, with 0.
  expected.insert({"to_dir", 1});
  expected.insert({"to_file", 0});
  expected.insert({"dangling", 0});

  dir_listing listing;
  ASSERT_EQ(list_dir(at("big").c_str(), listing), 0);
  EXPECT_EQ(listing.count, static_cast<int>(expected.size()));
  // The number of entries is compared before they go into a set, since the set would hide a name
  // listed twice.
  EXPECT_EQ(listing.entries.size(), expected.size());
  EXPECT_EQ(listing.truncated, 0);
  std::set<std::pair<std::string, int>> seen;
  for (const dir_entry& e : listing.entries) seen.insert({e.name, e.is_dir});
  EXPECT_EQ(seen, expected);

  // A listing names the directory it lists, also when reached by a link.
  dir_listing direct;
  dir_listing via_link;
  ASSERT_EQ(list_dir(at("elsewhere").c_str(), direct), 0);
  ASSERT_EQ(list_dir(at("big/to_dir").c_str(), via_link), 0);
  // Device and inode together identify a directory whatever path led to it; the inode number alone
  // is unique only within one filesystem.
  EXPECT_EQ(std::pair(direct.dev, direct.ino), std::pair(via_link.dev, via_link.ino));
  EXPECT_NE(std::pair(direct.dev, direct.ino), std::pair(listing.dev, listing.ino));

  // Listing the same record again replaces its content.
  ASSERT_EQ(list_dir(at("elsewhere").c_str(), listing), 0);
  EXPECT_EQ(listing.count, 0);
  EXPECT_TRUE(listing.entries.empty());
}

TEST_F(Fs, ListDirFailsOnAnythingButADirectory) {
  write_text(at("file"), "x");
  write_text(at("d/one"), "x");
  for (const char* path : {"file", "missing"}) {
    dir_listing listing;
    // The listing is filled first on purpose. The failing call must clear it, so that a caller who
    // reuses a record never sees entries of the previous directory.
    ASSERT_EQ(list_dir(at("d").c_str(), listing), 0);
    EXPECT_EQ(listing.count, 1);
    EXPECT_EQ(list_dir(at(path).c_str(), listing), -1) << path;
    EXPECT_EQ(listing.count, 0) << path;
    EXPECT_TRUE(listing.entries.empty()) << path;
    EXPECT_EQ(listing.truncated, 0);
  }
}

// ---- mkdirs -----------------------------------------------------------

TEST_F(Fs, Mkdirs) {
  ::umask(022);
  // With the umask set above, a directory created with mode 0777 or 0755 ends up as 0755, the
  // value checked at the end. Without it the result would depend on the environment.
  make_dirs(at("a/b"));
  write_text(at("file"), "x");
  make_dirs(at("target"));
  fsys::create_directory_symlink(at("target"), at("link"));
  struct mkdirs_case {
    const char* path;
    int rc;
    const char* dir_after;  // a directory that must exist afterwards, or ""
  };
  // Existing directories are fine, missing levels are made one after another, repeated and
  // trailing slashes count as one, and a link on the way is followed. Only a file in the middle of
  // the path is an error.
  const mkdirs_case cases[] = {
      {"a/b/c", 0, "a/b/c"},
      {"a/b", 0, "a/b"},
      {"n1/n2/n3", 0, "n1/n2/n3"},
      {"s1//s2///s3/", 0, "s1/s2/s3"},
      {"link/under", 0, "target/under"},
      {"file", 0, ""},  // an existing entry is accepted whatever it is
      {"file/c", -1, ""},
      {"file/c/d", -1, ""},
  };
  for (const mkdirs_case& c : cases) {
    EXPECT_EQ(mkdirs(at(c.path).c_str()), c.rc) << c.path;
    if (c.dir_after[0] != '\0') {
      EXPECT_TRUE(fsys::is_directory(at(c.dir_after))) << c.path;
    }
  }
  EXPECT_TRUE(fsys::is_regular_file(at("file")));
  // The parents made on the way get the same mode as the last directory.
  for (const char* made : {"n1", "n1/n2", "n1/n2/n3"}) {
    struct stat st;
    ASSERT_EQ(::stat(at(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << made;
  }
}

TEST_F(Fs, MkdirsRefusesEmptyAndOverlongPathsUntouched) {
  // Short components, so that only the length check keeps their parents
  // from being made.
  std::string overlong = at("");
  while (overlong.size() < kPathCapacity) overlong += "x/";
  // Exactly kPathCapacity characters, which leaves no room for the NUL in a buffer of that size.
  overlong.resize(kPathCapacity);
  EXPECT_EQ(mkdirs(""), -1);
  EXPECT_EQ(mkdirs(overlong.c_str()), -1);
  EXPECT_EQ(mkdirs((overlong + "/y").c_str()), -1);
  // The refusal has to come before the first directory is made, or part of the path would be left
  // behind.
  EXPECT_TRUE(names_in(dir_.path()).empty());
}

// ---- delete_tree ------------------------------------------------------

TEST_F(Fs, DeleteTreeRemovesLinksButNeverWhatTheyPointAt) {
  write_text(at("outside/dir/kept"), "x");
  write_text(at("outside/file"), "x");
  write_text(at("tree/f1"), "1");
  write_text(at("tree/d1/f2"), "2");
  write_text(at("tree/d1/d2/.hidden"), "3");
  make_dirs(at("tree/d1/empty"));
  fsys::create_directory_symlink(at("outside/dir"), at("tree/d1/to_dir"));
  fsys::create_symlink(at("outside/file"), at("tree/to_file"));
  fsys::create_symlink(at("nowhere"), at("tree/dangling"));
  // Opening a FIFO can block until another process opens the other end, so the deletion must
  // unlink it without such an open.
  ASSERT_EQ(::mkfifo(at("tree/fifo").c_str(), 0644), 0);
  EXPECT_EQ(delete_tree(at("tree").c_str()), 0);
  EXPECT_FALSE(exists(at("tree")));

  // A link given as the tree itself is removed alone.
  fsys::create_directory_symlink(at("outside/dir"), at("top_link"));
  EXPECT_EQ(delete_tree(at("top_link").c_str()), 0);
  EXPECT_FALSE(exists(at("top_link")));

  EXPECT_EQ(read_text(at("outside/dir/kept")), "x");
  EXPECT_EQ(read_text(at("outside/file")), "x");
}

TEST_F(Fs, DeleteTreeFailsOnWhatIsNotADirectory) {
  write_text(at("file"), "x");
  // Unlike remove_file, a missing path is a failure here. A regular file is refused and keeps its
  // content.
  EXPECT_EQ(delete_tree(at("missing").c_str()), -1);
  EXPECT_EQ(delete_tree(at("file").c_str()), -1);
  EXPECT_EQ(read_text(at("file")), "x");
}

// Makes entries of a directory unremovable for the life of the guard: by its
// mode for an ordinary user, by the immutable flag for root (who ignores
// modes). Skips the test when neither is possible.
class undeletable {
 public:
  // Removing an entry needs write permission on the directory that holds it, so mode 0555 on the
  // directory protects all its entries. For root the descriptor stays open, because the destructor
  // needs it to put the flags back.
  explicit undeletable(const std::string& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      mode_ = ::chmod(dir.c_str(), 0555) == 0;
      return;
    }
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0) {
      // Adds the immutable bit to the flags already set; the old value stays in flags_ for the
      // restore.
      int set = flags_ | FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &set) == 0;
    }
  }
  // Must run before anything tries to clear the directory, or the cleanup would fail as well. The
  // flags are restored before the descriptor they need is closed.
  ~undeletable() {
    if (mode_) ::chmod(dir_.c_str(), 0755);
    if (immutable_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool active() const { return mode_ || immutable_; }

 private:
  std::string dir_;
  int fd_ = -1;
  int flags_ = 0;
  bool mode_ = false;
  bool immutable_ = false;
};

TEST_F(Fs, DeleteTreeRemovesWhatItCanAroundAnUnremovableFile) {
  write_text(at("tree/a"), "x");
  write_text(at("tree/locked/keep"), "x");
  write_text(at("tree/z/file"), "x");
  {
    undeletable guard(at("tree/locked"));
    // GTEST_SKIP returns from the test, and the guard's destructor still runs on the way out.
    if (!guard.active()) GTEST_SKIP() << "cannot make a file unremovable here";
    // Reports failure although "a" and "z" are removed: one stuck entry must not stop the work on
    // its siblings.
    EXPECT_EQ(delete_tree(at("tree").c_str()), -1);
  }
  EXPECT_EQ(names_in(at("tree")), std::vector<std::string>{"locked"});
  EXPECT_EQ(names_in(at("tree/locked")), std::vector<std::string>{"keep"});
}

// Removes a chain of nested "d" directories of any depth by moving the
// grandchild up over and over.
void remove_chain(const std::string& top) {
  // With top/d/d/d, the inner d/d moves to top/spare, the now empty top/d is removed, and spare
  // takes its place, leaving top/d/d. Each round takes off one level and uses only short paths.
  // The rmdir needs top/d to hold nothing else.
  const std::string child = top + "/d";
  const std::string spare = top + "/spare";
  while (::rename((child + "/d").c_str(), spare.c_str()) == 0) {
    ::rmdir(child.c_str());
    ::rename(spare.c_str(), child.c_str());
  }
  fsys::remove_all(top);
}

TEST_F(Fs, DeleteTreeDeeperThanAPathEndsWithFailure) {
  // 2100 levels of "d": deeper than any path of kPathCapacity bytes can
  // name, and far deeper than the storage tree ever is.
  const std::string top = at("deep");
  make_dirs(top);
  // Each level is made and opened relative to its parent's descriptor, so no long path is ever
  // passed to the kernel. 2100 levels of "/d" would need 4200 bytes.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 2100; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  write_text(top + "/d/file", "x");
  write_text(at("beside"), "x");

  EXPECT_EQ(delete_tree(top.c_str()), -1);
  // The failure deep down does not undo or prevent the work near the top: the file is gone while
  // the chain it stood beside is still there.
  EXPECT_FALSE(exists(top + "/d/file"));
  EXPECT_TRUE(fsys::is_directory(top + "/d/d"));
  EXPECT_EQ(read_text(at("beside")), "x");
  // Shortens the chain with short paths before the fixture's directory goes away.
  remove_chain(top);
}

// ---- refresh_attributes ------------------------------------------------

// Refreshing a file's attributes leaves its content, mode and times as they
// were, and touches a symbolic link itself, never what it names: a link
// whose target is missing is refreshed all the same.
TEST_F(Fs, RefreshAttributesChangesNothingAndFollowsNoLink) {
  const std::string file = at("blob");
  write_text(file, "content");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // A time long past, so that a refresh which set the times to now would be seen.
  struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);

  EXPECT_EQ(refresh_attributes(file.c_str()), 0);
  EXPECT_EQ(refresh_attributes(at("dangling").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1000);
  EXPECT_EQ(read_text(file), "content");
  // A path with no entry at all is an error, unlike a link whose target is missing. errno is left
  // for the caller to read.
  EXPECT_EQ(refresh_attributes(at("absent").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
