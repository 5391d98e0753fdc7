// Durability of what each operation acknowledges, checked on its system
// calls. This program wraps the calls that change names (rename, unlink,
// remove, mkdir, rmdir) and those that sync (fsync, fdatasync), which the
// library linked into it reaches through the program's own definitions, and
// replays each operation's calls against what a file system that keeps
// nothing unsynced would hold after a cut:
// - a file is renamed into place only after its data was synced;
// - every directory that gained or lost an entry is synced before the call
//   returns, and no directory is synced that has no change to make durable;
// - a tag link is published only when nothing else is pending (the body it
//   names is durable), and a manifest's files are removed only once no
//   removal of a tag is pending;
// - reads sync nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "manifest/manifest_fixture.h"
#include "support/temp_store.h"

namespace {

enum class call { rename, unlink, mkdir, rmdir, sync };

struct event {
  call what;
  std::string path;  // the path changed, or the file or directory synced
  std::string to;    // rename only
  bool dir = false;  // sync only: a directory was synced
};

bool g_tracing = false;
std::vector<event>* g_events = nullptr;

// path with its directory resolved as the kernel names it, so that names
// compare with the paths of synced descriptors.
std::string resolved(const char* path) {
  std::string p = path;
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return p;
  char dir[4096];
  if (::realpath(p.substr(0, slash).c_str(), dir) == nullptr) return p;
  return dir + p.substr(slash);
}

void record(call what, const char* path, const char* to = nullptr) {
  if (!g_tracing || g_events == nullptr) return;
  g_events->push_back({what, resolved(path), to == nullptr ? "" : resolved(to)});
}

std::string fd_path(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

void record_sync(int fd) {
  if (!g_tracing || g_events == nullptr) return;
  struct stat st;
  bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  g_events->push_back({call::sync, fd_path(fd), "", dir});
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static auto next = real<int (*)(const char*, const char*)>("rename");
  int rc = next(from, to);
  if (rc == 0) record(call::rename, from, to);
  return rc;
}

int unlink(const char* path) {
  static auto next = real<int (*)(const char*)>("unlink");
  int rc = next(path);
  if (rc == 0) record(call::unlink, path);
  return rc;
}

int remove(const char* path) {
  static auto next = real<int (*)(const char*)>("remove");
  struct stat st;
  bool dir = ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
  int rc = next(path);
  if (rc == 0) record(dir ? call::rmdir : call::unlink, path);
  return rc;
}

int mkdir(const char* path, mode_t mode) {
  static auto next = real<int (*)(const char*, mode_t)>("mkdir");
  int rc = next(path, mode);
  if (rc == 0) record(call::mkdir, path);
  return rc;
}

int rmdir(const char* path) {
  static auto next = real<int (*)(const char*)>("rmdir");
  int rc = next(path);
  if (rc == 0) record(call::rmdir, path);
  return rc;
}

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  record_sync(fd);
  return next(fd);
}

int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  record_sync(fd);
  return next(fd);
}

}  // extern "C"

namespace {

using namespace quendral_test;

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_hex64(const std::string& name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A manifest's own files: its body and content type in the manifests
// directory, its revision link.
bool is_manifest_file(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (ends_with(name, ".ct")) name.resize(name.size() - 3);
  std::string dir = parent_of(path);
  return (ends_with(dir, "/_manifests") && is_hex64(name)) ||
         (ends_with(path, "/link") && dir.find("/_manifests/revisions/") != std::string::npos);
}

// Files the library leaves unsynced by design, with the directories they
// change: the progress of a collection, its cancel marker, lock files, and
// open uploads (what a cut does to them loses nothing acknowledged).
bool unsynced_by_design(const std::string& root, const std::string& path) {
  return ends_with(path, "/_gc/progress.json") || ends_with(path, "/_gc/cancel") ||
         path.rfind(root + "/_locks", 0) == 0 || path.rfind(root + "/uploads/", 0) == 0;
}

// What a cut right after the traced calls could lose, as failures of the
// rules above; empty when the operation is durable.
std::vector<std::string> check_trace(const std::string& root, const std::vector<event>& events) {
  std::vector<std::string> faults;
  std::set<std::string> synced_files;
  std::set<std::string> pending;  // directories with changes not yet synced
  auto fault = [&](const std::string& what) { faults.push_back(what); };
  auto pending_tag_removal = [&] {
    for (const std::string& dir : pending)
      if (dir.find("/_manifests/tags") != std::string::npos) return true;
    return false;
  };
  for (const event& e : events) {
    switch (e.what) {
      case call::sync:
        if (!e.dir) {
          synced_files.insert(e.path);
        } else if (!pending.erase(e.path)) {
          fault("directory synced without a change: " + e.path);
        }
        break;
      case call::rename:
        if (unsynced_by_design(root, e.to)) break;
        if (!synced_files.contains(e.path)) fault("renamed before its data was synced: " + e.to);
        if (ends_with(e.to, "/current/link") && !pending.empty())
          fault("tag published with changes pending: " + e.to + " (" + *pending.begin() + ")");
        if (!unsynced_by_design(root, e.path)) pending.insert(parent_of(e.path));
        pending.insert(parent_of(e.to));
        break;
      case call::unlink:
        if (is_manifest_file(e.path) && pending_tag_removal())
          fault("manifest file removed before the tags' removal was synced: " + e.path);
        if (!unsynced_by_design(root, e.path)) pending.insert(parent_of(e.path));
        break;
      case call::rmdir:
        pending.erase(e.path);
        pending.insert(parent_of(e.path));
        break;
      case call::mkdir:
        if (!unsynced_by_design(root, e.path)) pending.insert(parent_of(e.path));
        break;
    }
  }
  for (const std::string& dir : pending) fault("directory left unsynced: " + dir);
  return faults;
}

std::vector<event> trace(const std::function<void()>& operation) {
  std::vector<event> events;
  g_events = &events;
  g_tracing = true;
  operation();
  g_tracing = false;
  g_events = nullptr;
  return events;
}

std::size_t syncs_in(const std::vector<event>& events) {
  std::size_t n = 0;
  for (const event& e : events) n += e.what == call::sync;
  return n;
}

class Durable : public store_test {
 protected:
  std::string put(const std::string& repo, const std::string& ref, const std::string& body) {
    char out[72];
    EXPECT_EQ(reg_manifest_put(repo.c_str(), ref.c_str(), body.data(), body.size(), nullptr, out),
              0)
        << reg_storage_last_error();
    return out;
  }
  std::string image(const std::string& seed) {
    return image_json(push_blob("config " + seed), {push_blob("layer " + seed)});
  }
  void expect_durable(const char* what, const std::function<void()>& operation) {
    std::vector<event> events = trace(operation);
    EXPECT_GT(syncs_in(events), 0u) << what;
    for (const std::string& f : check_trace(root(), events)) ADD_FAILURE() << what << ": " << f;
  }
};

TEST_F(Durable, EveryAcknowledgedChangeIsSyncedInOrder) {
  char id[37];
  char digest[72];
  auto finish = [&](const std::string& content) {
    ASSERT_EQ(reg_blob_start_upload(id), 0);
    ASSERT_EQ(reg_blob_append_chunk(id, content.data(), content.size()), 0);
    expect_durable("finish", [&] {
      EXPECT_EQ(reg_blob_finish_upload(id, digest_of(content).c_str(), digest), 0);
    });
  };
  finish("a blob in a new prefix");
  finish("a blob in a new prefix");  // stored already

  const std::string first = image("1");
  const std::string second = image("2");
  expect_durable("put, new repository and tag", [&] { put("team/app", "latest", first); });
  expect_durable("put, moving the tag", [&] { put("team/app", "latest", second); });
  expect_durable("put by digest", [&] { put("team/app", digest_of(first), first); });
  put("team/app", "old", first);
  expect_durable("delete by tag, with its manifest",
                 [&] { EXPECT_EQ(reg_manifest_delete("team/app", "old"), 0); });
  put("team/app", "a", first);
  put("team/app", "b", first);
  expect_durable("delete by digest, with its tags", [&] {
    EXPECT_EQ(reg_manifest_delete("team/app", digest_of(first).c_str()), 0);
  });
  put("team/app", "v1", first);
  put("team/app", "v2", image("3"));
  expect_durable("retention", [&] {
    int truncated = 0;
    EXPECT_NE(reg_retention_json(0, 1, 0, 0, &truncated), nullptr) << reg_storage_last_error();
  });
  put("team/web", "latest", first);
  expect_durable("repository deletion", [&] { EXPECT_EQ(reg_repo_delete("team/web"), 0); });
  const std::string loose = push_blob("a blob no manifest names");
  expect_durable("blob deletion", [&] { EXPECT_EQ(reg_blob_delete(loose.c_str()), 0); });
  const std::string unnamed = tree.blob("an old blob that no manifest names either");
  expect_durable("deletion of a blob no manifest names", [&] {
    EXPECT_EQ(reg_blob_delete_unreferenced(unnamed.c_str()), 0) << reg_storage_last_error();
  });
  // Fresh blobs are spared: the collection removes one old enough.
  tree.blob("an old blob no manifest names");
  expect_durable("collection", [&] { EXPECT_NE(reg_gc_json(0), nullptr) << reg_storage_last_error(); });
}

TEST(DurableInit, ANewStoreIsDurableAndOpeningItAgainSyncsNothing) {
  temp_dir dir;
  const std::string root = dir / "store";
  std::vector<event> events = trace([&] { ASSERT_EQ(reg_storage_init(root.c_str()), 0); });
  EXPECT_GT(syncs_in(events), 0u);
  for (const std::string& f : check_trace(root, events)) ADD_FAILURE() << f;
  events = trace([&] { ASSERT_EQ(reg_storage_init(root.c_str()), 0); });
  EXPECT_EQ(syncs_in(events), 0u);
  reg_storage_cleanup();
}

TEST_F(Durable, ReadsAndDryRunsSyncNothing) {
  const std::string body = image("1");
  put("app", "latest", body);
  std::vector<event> events = trace([&] {
    char type[128];
    char out[72];
    int truncated = 0;
    EXPECT_NE(reg_manifest_get("app", "latest", type, out), nullptr);
    EXPECT_NE(reg_tags_list_json("app"), nullptr);
    EXPECT_NE(reg_catalog_json(0, nullptr), nullptr);
    EXPECT_NE(reg_storage_get_stats_json(), nullptr);
    EXPECT_NE(reg_referrers_json(digest_of(body).c_str()), nullptr);
    EXPECT_NE(reg_gc_json(1), nullptr) << reg_storage_last_error();
    EXPECT_NE(reg_retention_json(1, 0, 0, 0, &truncated), nullptr);
    EXPECT_NE(reg_gc_progress_json(), nullptr);
    EXPECT_EQ(reg_blob_exists(body.c_str()), -1);
  });
  EXPECT_EQ(syncs_in(events), 0u);
}

}  // namespace
