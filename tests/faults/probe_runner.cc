/*
 * Runs a command in a child process, collects its standard output and parses the probe's single
 * line into a result, going through setpriv when the test is root.
 */
#include "faults/probe_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace quendral_fault {

std::string output_of(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's copy of the write end is closed by now; otherwise the loop would never see the
  // end of the output.
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  // Waiting only after the output is drained keeps a child from blocking on a full pipe.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

bool as_root() { return ::geteuid() == 0; }

bool setpriv_found() {
  return output_of({"sh", "-c", "command -v setpriv >/dev/null && echo yes"}) == "yes\n";
}

probe_result run_probe(const std::string& root, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (as_root()) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  argv.push_back(QUENDRAL_PERMISSION_PROBE);
  argv.push_back(root);
  argv.insert(argv.end(), args.begin(), args.end());
  std::string line = output_of(argv);
  std::smatch m;
  probe_result r;
  // "-1\tcancel failed\t\n" gives rc -1, that message and an empty id; anything else leaves rc at
  // 99.
  if (std::regex_match(line, m, std::regex("(-?\\d+)\t([^\t]*)\t([^\t]*)\n"))) {
    r.rc = std::stoi(m[1]);
    r.message = m[2];
    r.id = m[3];
  } else {
    r.message = "probe printed: " + line;
  }
  return r;
}

}  // namespace quendral_fault
