/*
 * Walks a storage root straight through the file system, checks the shape and content of what it
 * meets, and gathers the result in one store_audit. It starts with the entries of the root, then
 * goes through blobs, repositories and uploads; the repository walk leads on to manifests, tags
 * and revisions. Faults become lines of text in the audit instead of stopping the walk, and
 * leftover temporary files and uploads are only counted. Blobs that manifests name are collected
 * apart from blobs that are stored, and missing_blobs() compares the two afterwards. The walk
 * takes no lock, so the tree should be at rest while it runs.
 */
#include "stress/support/audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string_view>
#include <thread>

#include "core/unique_fd.h"
#include "support/json_doc.h"
#include "support/temp_store.h"

namespace quendral_stress {

namespace fs = std::filesystem;
using quendral_test::hex_of;
using quendral_test::json_doc;

namespace {

// The whole content of path, or "" when it cannot be read. On a network
// file system a name that another client replaced may still be bound here
// to the old file, and using it fails with ESTALE until this client looks
// the name up anew, which takes it up to about a second; the store's own
// readers wait for that, and so does the audit, for at most 5 s.
std::string read_text(const fs::path& path) {
  // Set once, outside the loop, so that all attempts share the same 5 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // Each attempt starts with an empty text, or bytes read before a failure would stand in front
    // of those of the next attempt.
    std::string text;
    quendral::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(fd.get(), chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
      // The read loop also ends on an error, with n at -1; only 0 means that the end of the file
      // was reached.
      if (n == 0) return text;
    }
    // The descriptor is still open here, so errno is the one left by the failed open or read and
    // not by a close.
    if (errno != ESTALE || std::chrono::steady_clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Upper-case digits are refused, so a digest has just one accepted spelling as a file name.
bool is_hex64(std::string_view name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// 71 is 7 characters of "sha256:" plus 64 digits. The exact length also refuses a link cut short
// or one with a newline at its end, which would make 72.
bool is_link_text(std::string_view text) {
  return text.size() == 71 && text.starts_with("sha256:") && is_hex64(text.substr(7));
}

bool is_temporary(const fs::directory_entry& entry) {
  return entry.path().filename().string().starts_with(".") && entry.is_regular_file();
}

// Entries of dir, symbolic links left out: the store never makes them.
std::vector<fs::directory_entry> entries_of(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // With ec, a directory that is missing or cannot be opened gives an empty loop, so callers may
  // pass paths that need not exist, such as the uploads of a new store.
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (!entry.is_symlink()) out.push_back(entry);
  return out;
}

class auditor {
 public:
  explicit auditor(const std::string& root) : root_(root) {}

  store_audit run() {
    for (const auto& entry : entries_of(root_)) {
      std::string name = entry.path().filename().string();
      if (name == "blobs" || name == "repositories" || name == "uploads" || name == "config.json" ||
          name == "_locks")
        continue;
      if (name == "_gc") {
        gc_state(entry.path());
      } else if (name == "_server" && entry.is_directory()) {
        // What quendral serve keeps for itself (its upload session key).
      } else {
        other(entry, "storage root");
      }
    }
    // The order of these three does not matter: references are held against blobs only in
    // missing_blobs(), after the walk.
    blob_store(root_ / "blobs" / "sha256");
    repositories(root_ / "repositories", "", 0);
    uploads(root_ / "uploads");
    // A member is not moved on return by itself, hence the explicit move. It leaves out_ emptied,
    // so an auditor is good for one run.
    return std::move(out_);
  }

 private:
  void problem(const std::string& text) { out_.problems.push_back(text); }

  // Anything that is not a temporary file where the store looks is wrong.
  void other(const fs::directory_entry& entry, const std::string& where) {
    if (is_temporary(entry)) {
      ++out_.temporaries;
      return;
    }
    problem("unexpected entry in " + where + ": " + entry.path().string());
  }

  void blob_store(const fs::path& top) {
    for (const auto& prefix : entries_of(top)) {
      std::string p = prefix.path().filename().string();
      if (!prefix.is_directory()) {
        other(prefix, "blob store");
        continue;
      }
      for (const auto& blob : entries_of(prefix.path())) {
        std::string name = blob.path().filename().string();
        // A blob lies in the directory named by its first two digits: one that starts with 0b is
        // unexpected under 0c.
        if (!is_hex64(name) || !blob.is_regular_file() || name.substr(0, 2) != p) {
          other(blob, "blob store");
        } else if (hex_of(read_text(blob.path())) != name) {
          problem("blob content does not match its name: " + name);
        } else {
          // Only a blob whose content matches its name counts as stored, so a damaged one that a
          // manifest names shows up as missing too.
          out_.blobs.insert(name);
        }
      }
    }
  }

  void repositories(const fs::path& dir, const std::string& prefix, int depth) {
    // Bounds the recursion. Depth 0 finds names of one component, so depth 10 finds those of
    // eleven, and anything deeper is not looked at.
    if (depth > 10) return;
    for (const auto& entry : entries_of(dir)) {
      std::string name = entry.path().filename().string();
      if (!entry.is_directory() || name == "_manifests") continue;
      std::string repo = prefix.empty() ? name : prefix + "/" + name;
      // A directory without _manifests is just a part of longer names. The walk goes on below in
      // either case, since "team" and "team/app1" can both be repositories.
      if (fs::is_directory(entry.path() / "_manifests")) {
        out_.repos.insert(repo);
        manifests(repo, entry.path() / "_manifests");
      }
      repositories(entry.path(), repo, depth + 1);
    }
  }

  void manifests(const std::string& repo, const fs::path& dir) {
    for (const auto& entry : entries_of(dir)) {
      std::string name = entry.path().filename().string();
      if (name == "tags" && entry.is_directory()) {
        tags(repo, entry.path(), dir);
      } else if (name == "revisions" && entry.is_directory()) {
        revisions(repo, entry.path() / "sha256");
      } else if (is_hex64(name) && entry.is_regular_file()) {
        body(repo, entry.path(), name);
      } else if (name.ends_with(".ct") && is_hex64(name.substr(0, 64)) && entry.is_regular_file()) {
        if (read_text(entry.path()).empty()) problem("empty content type: " + repo + "@" + name);
      } else {
        other(entry, "manifests of " + repo);
      }
    }
  }

  void body(const std::string& repo, const fs::path& path, const std::string& hex) {
    // Counted before the check, so the number includes bodies that turn out damaged; their
    // digests, however, never become references.
    ++out_.manifests;
    std::string text = read_text(path);
    if (hex_of(text) != hex) {
      problem("manifest body does not match its name: " + repo + "@" + hex);
      return;
    }
    json_doc doc(text);
    yyjson_val* root = doc.object();
    auto note = [&](yyjson_val* holder) {
      const char* digest = yyjson_get_str(yyjson_obj_get(holder, "digest"));
      // Skipping the 7 characters of the prefix leaves the bare digits, the form in which
      // blob_store records its names. A missing config or digest gives null here and adds nothing.
      if (digest != nullptr && std::string_view(digest).starts_with("sha256:"))
        out_.referenced.insert(digest + 7);
    };
    note(yyjson_obj_get(root, "config"));
    std::size_t i, n;
    yyjson_val* layer;
    yyjson_arr_foreach(yyjson_obj_get(root, "layers"), i, n, layer) { note(layer); }
  }

  void tags(const std::string& repo, const fs::path& dir, const fs::path& manifests_dir) {
    for (const auto& tag : entries_of(dir)) {
      std::string name = tag.path().filename().string();
      if (!tag.is_directory()) {
        other(tag, "tags of " + repo);
        continue;
      }
      for (const auto& entry : entries_of(tag.path() / "current")) {
        if (entry.path().filename() != "link") {
          other(entry, "tag " + repo + ":" + name);
          continue;
        }
        // Recorded before the link is checked, so a tag with a broken link is still listed beside
        // its problem.
        out_.tags[repo].insert(name);
        std::string link = read_text(entry.path());
        if (!is_link_text(link)) {
          problem("incomplete tag link: " + repo + ":" + name + " holds \"" + link + "\"");
        } else if (!fs::is_regular_file(manifests_dir / link.substr(7))) {
          problem("tag " + repo + ":" + name + " names a manifest that is not stored: " + link);
        }
      }
    }
  }

  void revisions(const std::string& repo, const fs::path& dir) {
    for (const auto& rev : entries_of(dir)) {
      std::string hex = rev.path().filename().string();
      for (const auto& entry : entries_of(rev.path())) {
        if (entry.path().filename() != "link" || !is_hex64(hex)) {
          other(entry, "revisions of " + repo);
        } else if (read_text(entry.path()) != "sha256:" + hex) {
          problem("revision link does not hold its digest: " + repo + "@" + hex);
        }
      }
    }
  }

  void uploads(const fs::path& dir) {
    // Groups of 8, 4, 4, 4 and 12 lower-case hex digits, then ".part". An upload is no problem in
    // itself; tests that expect none compare the count with 0.
    static const std::regex upload_name("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\.part");
    for (const auto& entry : entries_of(dir)) {
      if (entry.is_regular_file() &&
          std::regex_match(entry.path().filename().string(), upload_name)) {
        ++out_.uploads;
      } else {
        other(entry, "uploads");
      }
    }
  }

  // Claims on blobs that the pusher could not touch: empty files named by
  // the blob's digest.
  void claims(const fs::path& dir) {
    for (const auto& entry : entries_of(dir)) {
      // This test comes first so that the size is asked of regular files only.
      if (!is_hex64(entry.path().filename().string()) || !entry.is_regular_file())
        other(entry, "claims");
      else if (entry.file_size() != 0)
        problem("claim file is not empty: " + entry.path().string());
    }
  }

  void gc_state(const fs::path& dir) {
    // The whole text must match, final newline included, so a line that was cut anywhere is
    // caught.
    static const std::regex last_run("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\d+ \\d+\n");
    for (const auto& entry : entries_of(dir)) {
      std::string name = entry.path().filename().string();
      if (name == "progress.json" && entry.is_regular_file()) {
        std::string text = read_text(entry.path());
        json_doc doc(text);
        std::string phase = doc.str("phase");
        // "idle" is not accepted in the file, though a follower can be given that phase before a
        // collection has started.
        if (phase != "walking" && phase != "deleting" && phase != "done")
          problem("progress file is not a whole snapshot: \"" + text + "\"");
      } else if (name == "cancel" && entry.is_regular_file()) {
        if (!read_text(entry.path()).empty()) problem("cancel marker is not empty");
      } else if (name == "last_run" && entry.is_regular_file()) {
        std::string text = read_text(entry.path());
        if (!std::regex_match(text, last_run))
          problem("last-run line is not whole: \"" + text + "\"");
      } else if (name == "lock" && entry.is_regular_file()) {
        // The lock of the running collection: its content is never read.
      } else if (name == "claims" && entry.is_directory()) {
        claims(entry.path());
      } else {
        other(entry, "gc state");
      }
    }
  }

  fs::path root_;
  store_audit out_;
};

}  // namespace

// A missing blob is not among the problems of the audit, so a caller that cares has to ask here as
// well.
std::vector<std::string> store_audit::missing_blobs() const {
  std::vector<std::string> missing;
  for (const std::string& hex : referenced)
    if (!blobs.contains(hex)) missing.push_back(hex);
  return missing;
}

store_audit audit_store(const std::string& root) { return auditor(root).run(); }

}  // namespace quendral_stress
