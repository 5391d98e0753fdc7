// Whether a repository is stored: its own "_manifests" directory is there,
// whatever it holds. One stat, however large the store.
#include <cerrno>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"

namespace quendral {

namespace {

int repo_exists(const char* repo_name) {
  if (repo_name == nullptr) {
    set_error(REG_ERROR_INVALID, "repo_name is NULL");
    return -1;
  }
  if (!require_ready()) return -1;
  if (!repo_name_valid(repo_name)) {
    set_error(REG_ERROR_INVALID, "invalid repository name");
    return -1;
  }
  path_buf manifests;
  manifest_dir(repo_name, manifests.data);
  file_info info = stat_path(manifests);
  if (info.exists) return info.is_dir ? 1 : 0;
  // Gone, or a plain file where a directory of the name would be.
  if (info.error == ENOENT || info.error == ENOTDIR) return 0;
  set_error(REG_ERROR_STORAGE, "cannot examine repository %s", repo_name);
  return -1;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_repo_exists(const char* repo_name) {
  return api_guard(-1, [&] { return repo_exists(repo_name); });
}
