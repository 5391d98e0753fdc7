/*
 * Runs a function in a forked child and brings its text back through a pipe. The parent closes its
 * store before the fork, the child opens its own, and the parent reopens once the child has been
 * reaped.
 */
#include "support/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <quendral/reg_storage.h>

namespace quendral_test {

namespace {

constexpr uid_t kNobody = 65534;

[[noreturn]] void run_child(const std::string& root, const std::function<std::string()>& work,
                            int out, bool as_root) {
  // The group has to change first, because after setuid the process no longer has the right to
  // change it.
  if (as_root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
  if (reg_storage_init(root.c_str()) != 0) _exit(3);
  const std::string text = work();
  const bool written = write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // program.
  _exit(written ? 0 : 4);
}

}  // namespace

void hand_to_nobody(const std::string& root) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  EXPECT_EQ(lchown(root.c_str(), kNobody, kNobody), 0);
}

std::string run_as_unprivileged_owner(const std::string& root,
                                      const std::function<std::string()>& work) {
  const bool as_root = geteuid() == 0;
  if (as_root) hand_to_nobody(root);
  reg_storage_cleanup();
  int out[2];
  if (pipe(out) != 0) return "child failed: no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    run_child(root, work, out[1], as_root);
  }
  // While the parent held this end open, the read loop would never see end of file.
  close(out[1]);
  std::string text;
  char buf[1024];
  // Reading comes before waitpid, as a child with more text than the pipe holds would block in
  // write and never exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) text = "child failed: not started";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    text = "child failed: status " + std::to_string(status);
  EXPECT_EQ(reg_storage_init(root.c_str()), 0);
  return text;
}

}  // namespace quendral_test
