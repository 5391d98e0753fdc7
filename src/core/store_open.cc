// Opening the store on a root directory and closing it: the directories of
// the tree, the configuration file and the upload-id generator's seed.
#include <cstdio>
#include <cstring>
#include <ctime>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/durable.h"
#include "core/fs.h"
#include "core/paths.h"
#include "quendral_version.h"

namespace quendral {

namespace {

constexpr char kDefaultConfig[] =
    "{\n"
    "  \"schemaVersion\": 2,\n"
    "  \"title\": \"quendral-registry-storage\",\n"
    "  \"version\": \"" QUENDRAL_VERSION "\",\n"
    "  \"maxUploadSize\": -1\n"
    "}\n";
static_assert(sizeof kDefaultConfig - 1 == 111);

constexpr std::uint32_t kSeedFallback = 0x9e3779b9u;

std::uint32_t initial_seed() {
  auto now = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)));
  auto addr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&s_seed));
  return now == addr ? kSeedFallback : now ^ addr;
}

// Creates the directories of the tree in order; on failure names the one
// that could not be made.
bool make_tree(dir_syncs& made) {
  path_buf dirs[4];
  std::snprintf(dirs[0].data, sizeof dirs[0].data, "%s", s_root);
  blob_store_dir(dirs[1].data);
  repositories_dir(dirs[2].data);
  uploads_dir(dirs[3].data);
  for (const path_buf& dir : dirs) {
    if (mkdirs(dir, &made) != 0) {
      set_error(REG_ERROR_STORAGE, "mkdirs failed: %s", dir.data);
      return false;
    }
  }
  return true;
}

// Leaves the disk alone, and the last error, the seed, the result buffer and
// the protection rules as they are.
void close_store() {
  s_ready = 0;
  s_root[0] = '\0';
}

int open_store(const char* root_dir) {
  if (root_dir == nullptr || root_dir[0] == '\0') {
    set_error(REG_ERROR_INVALID, "storage root dir is empty");
    return -1;
  }
  if (s_ready) close_store();
  std::size_t len = std::strlen(root_dir);
  if (len > kRootCapacity - 1) {
    set_error(REG_ERROR_INVALID, "storage root dir too long (max 3499 chars)");
    return -1;
  }
  std::memcpy(s_root, root_dir, len + 1);
  if (s_root[len - 1] == '/') s_root[len - 1] = '\0';
  // The tree and config.json, made on the first opening of a root, are
  // durable once it succeeds; an opening that makes nothing syncs nothing.
  dir_syncs made;
  if (!make_tree(made)) return -1;

  path_buf config;
  config_path(config.data);
  if (!is_regular_file(config) &&
      write_file(config, kDefaultConfig, sizeof kDefaultConfig - 1, made) != 0) {
    set_error(REG_ERROR_STORAGE, "write config.json failed");
    return -1;
  }
  if (!flush_or_report(made)) return -1;
  s_seed = initial_seed();
  s_ready = 1;
  clear_error();
  return 0;
}

const char* last_error() { return s_error; }

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_storage_init(const char* root_dir) {
  return api_guard(-1, [&] { return open_store(root_dir); });
}

REG_EXPORT void reg_storage_cleanup(void) { api_guard_void(close_store); }

REG_EXPORT const char* reg_storage_last_error(void) {
  return api_guard<const char*>(s_error, last_error);
}

REG_EXPORT reg_error_code reg_storage_last_error_code(void) { return s_error_code; }
