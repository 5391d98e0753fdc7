#include "core/fresh.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/temp_store.h"

namespace {

using namespace quendral;
using quendral_test::temp_dir;

// A creation that fails with the given errno its first failures times.
struct failing_create {
  int failures;
  int error;
  int calls = 0;
  int operator()() {
    if (++calls <= failures) {
      errno = error;
      return -1;
    }
    return 0;
  }
};

// What create_in_dir makes of a creation that keeps failing: one that has
// met ESTALE (a tree another client of a network file system removed, which
// this one still knows) goes on past the quick attempts, and the directory
// is made on the way; one that only finds no directory stops after them.
TEST(CreateInDir, GoesOnPastTheQuickAttemptsOnlyAfterEstale) {
  temp_dir dir;
  const std::string target = dir / "a/b/c";
  struct row {
    const char* name;
    int failures;
    int error;
    int rc;
    int calls;
  };
  const row rows[] = {
      {"stale beyond the quick attempts", kStaleAttempts + 4, ESTALE, 0, kStaleAttempts + 5},
      {"missing beyond the quick attempts", kStaleAttempts + 4, ENOENT, -1, kStaleAttempts},
      {"missing once", 1, ENOENT, 0, 2},
      {"refused", 1, EACCES, -1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    failing_create create{r.failures, r.error};
    bool mkdirs_failed = false;
    EXPECT_EQ(create_in_dir(target.c_str(), create, &mkdirs_failed), r.rc);
    EXPECT_EQ(create.calls, r.calls);
    EXPECT_FALSE(mkdirs_failed);
    if (r.rc != 0) {
      EXPECT_EQ(errno, r.error);
    }
  }
  EXPECT_TRUE(quendral_test::exists(target));
}

// A directory that cannot be made fails the creation as a mkdirs failure,
// at once where nothing was stale.
TEST(CreateInDir, ADirectoryThatCannotBeMadeIsAMkdirsFailure) {
  temp_dir dir;
  quendral_test::write_text(dir / "file", "");
  const std::string target = dir / "file/sub";
  failing_create create{1, ENOENT};
  bool mkdirs_failed = false;
  EXPECT_EQ(create_in_dir(target.c_str(), create, &mkdirs_failed), -1);
  EXPECT_TRUE(mkdirs_failed);
  EXPECT_EQ(create.calls, 1);
}

}  // namespace
