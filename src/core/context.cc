#include "core/context.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

char s_root[kRootCapacity];
int s_ready;
char s_error[kErrorCapacity];
std::uint32_t s_seed;
char s_result[kResultCapacity];
char s_protect[kProtectCapacity];

void set_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_error, sizeof s_error, format, args);
  va_end(args);
}

void clear_error() { s_error[0] = '\0'; }

bool require_ready() {
  if (s_ready) return true;
  set_error("%s", kNotInitialized);
  return false;
}

namespace {

constexpr char kDefaultConfig[] =
    "{\n"
    "  \"schemaVersion\": 2,\n"
    "  \"title\": \"quendral-registry-storage\",\n"
    "  \"version\": \"1.12.0\",\n"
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
int make_tree() {
  path_buf dir;
  const char* steps[][2] = {{nullptr, nullptr}, {"blobs", "sha256"}, {"repositories", nullptr},
                            {"uploads", nullptr}};
  for (const auto& step : steps) {
    if (step[0] == nullptr) {
      std::snprintf(dir.data, sizeof dir.data, "%s", s_root);
    } else if (step[1] == nullptr) {
      root_path(dir.data, step[0]);
    } else {
      root_path(dir.data, step[0], step[1]);
    }
    if (mkdirs(dir) != 0) {
      set_error("mkdirs failed: %s", dir.data);
      return -1;
    }
  }
  return 0;
}

int open_store(const char* root_dir) {
  if (root_dir == nullptr || root_dir[0] == '\0') {
    set_error("storage root dir is empty");
    return -1;
  }
  if (s_ready) reg_storage_cleanup();
  std::size_t len = std::strlen(root_dir);
  if (len > kRootCapacity - 1) {
    set_error("storage root dir too long (max 3499 chars)");
    return -1;
  }
  std::memcpy(s_root, root_dir, len + 1);
  if (s_root[len - 1] == '/') s_root[len - 1] = '\0';
  if (make_tree() != 0) return -1;

  path_buf config;
  root_path(config.data, "config.json");
  if (!is_regular_file(config) &&
      write_file(config, kDefaultConfig, sizeof kDefaultConfig - 1) != 0) {
    set_error("write config.json failed");
    return -1;
  }
  s_seed = initial_seed();
  s_ready = 1;
  clear_error();
  return 0;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

extern "C" {

REG_EXPORT int reg_storage_init(const char* root_dir) {
  return api_guard(-1, [&] { return open_store(root_dir); });
}

REG_EXPORT void reg_storage_cleanup(void) {
  s_ready = 0;
  s_root[0] = '\0';
}

REG_EXPORT const char* reg_storage_last_error(void) { return s_error; }

}  // extern "C"
