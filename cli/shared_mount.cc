#include "shared_mount.h"

#include <dirent.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace quendral::cli {

namespace {

constexpr long kNfsMagic = 0x6969;
constexpr long kFuseMagic = 0x65735546;

struct mount_entry {
  std::string point;
  std::string type;
  std::string options;  // the mount's options and the file system's, joined by ","
};

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// mountinfo escapes blanks and backslashes in paths as octal.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view code = text.substr(i + 1, 3);
    if (text[i] == '\\' && code.size() == 3 && code.find_first_not_of("01234567") == code.npos) {
      out += static_cast<char>((code[0] - '0') * 64 + (code[1] - '0') * 8 + (code[2] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool inside(const std::string& path, const std::string& point) {
  if (point == "/") return true;
  return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

// The entry of /proc/self/mountinfo whose mount point holds path: the last
// one that does, as later mounts cover earlier ones.
mount_entry mount_of(const std::string& path) {
  mount_entry found;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, options, field;
    fields >> id >> parent >> dev >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    std::string type, source, super_options;
    fields >> type >> source >> super_options;
    point = unescape(point);
    if (!inside(path, point) || point.size() < found.point.size()) continue;
    found = {point, type, "," + options + "," + super_options + ","};
  }
  return found;
}

bool has_option(const mount_entry& mount, std::string_view option) {
  std::string needle(1, ',');
  needle.append(option).push_back(',');
  return mount.options.find(needle) != std::string::npos;
}

// The command line of the GlusterFS client process that serves a mount
// point, its arguments joined by blanks; empty when none is found.
std::string gluster_client_args(const std::string& point) {
  struct dir_closer {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, dir_closer> proc(opendir("/proc"));
  if (!proc) return "";
  while (dirent* entry = readdir(proc.get())) {
    std::string_view pid(entry->d_name);
    if (pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::ifstream in("/proc/" + std::string(pid) + "/cmdline", std::ios::binary);
    std::string arg, args, last;
    while (std::getline(in, arg, '\0')) {
      args += " " + arg;
      last = arg;
    }
    if (args.find("glusterfs") != std::string::npos && last == point) return args + " ";
  }
  return "";
}

}  // namespace

std::vector<std::string> shared_mount_problems(const std::string& root) {
  std::vector<std::string> problems;
  struct statfs fs;
  if (statfs(root.c_str(), &fs) != 0) return problems;
  long magic = static_cast<long>(fs.f_type);
  if (magic != kNfsMagic && magic != kFuseMagic) return problems;
  mount_entry mount = mount_of(real_path(root));
  if (mount.type.starts_with("nfs")) {
    // Processes on different clients exclude each other only through locks
    // that the server holds.
    if (has_option(mount, "nolock") || has_option(mount, "local_lock=flock") ||
        has_option(mount, "local_lock=all"))
      problems.push_back(mount.point + " is an NFS mount whose locks stay on this machine (" +
                         "nolock or local_lock): mount it with local_lock=none");
    // The store refreshes what the client caches by listing directories;
    // only listings with attributes (READDIRPLUS) do that.
    if (has_option(mount, "nordirplus"))
      problems.push_back(mount.point + " is an NFS mount without READDIRPLUS (nordirplus): " +
                         "mount it without that option");
  } else if (mount.type == "fuse.glusterfs") {
    // The store refreshes what the client caches by listing directories;
    // only listings with attributes (readdirplus) do that.
    if (gluster_client_args(mount.point).find(" --use-readdirp=no ") != std::string::npos)
      problems.push_back(mount.point + " is a GlusterFS mount without readdirplus " +
                         "(use-readdirp=no): mount it without that option");
  }
  return problems;
}

void warn_about_shared_mount(const std::string& root, const char* command) {
  for (const std::string& problem : shared_mount_problems(root.empty() ? "." : root))
    std::fprintf(stderr, "quendral %s: warning: %s\n", command, problem.c_str());
}

}  // namespace quendral::cli
