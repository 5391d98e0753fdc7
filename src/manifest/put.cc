// Manifest storage: a body that passes its checks is stored byte for byte
// under its SHA-256 digest, with its content type, its revision link and,
// for a tag reference, the tag link.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/durable.h"
#include "core/fresh.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"
#include "manifest/check.h"
#include "manifest/protect.h"
#include "manifest/reference.h"

namespace quendral {

namespace {

// A body must come back whole from the result buffer, NUL included.
constexpr std::uint64_t kManifestMax = kResultCapacity - 1;
static_assert(kManifestMax == REG_MANIFEST_MAX);

// The request's media type wins unless it is absent or only the default,
// in which case the body's own "mediaType" does, if it names one.
std::string_view choose_media_type(const char* content_type, std::string_view body_type) {
  std::string_view requested = content_type == nullptr ? "" : content_type;
  if (!requested.empty() && requested != kDefaultMediaType) return requested;
  return body_type.empty() ? std::string_view(kDefaultMediaType) : body_type;
}

// A protected tag may be created, or pushed again with the manifest it
// already points at, but never moved.
bool tag_may_move(const char* repo_name, const char* tag, const char* hex) {
  if (!tag_protected(repo_name, tag)) return true;
  path_buf path;
  manifest_tag_path(repo_name, tag, path.data);
  char link[kProtectedLinkReadSize];
  std::uint64_t len = 0;
  if (read_file(path, link, sizeof link, &len) != 0) return true;
  std::string_view content(link, static_cast<std::size_t>(len));
  if (!has_digest_prefix(content) || digest_hex(content) == hex)
    return true;
  set_error(REG_ERROR_DENIED, "TAG_IMMUTABLE: %s:%s", repo_name, tag);
  return false;
}

// One file of a push: where it goes, what it holds, and the messages that
// name the step when it fails.
struct manifest_file {
  path_buf dir;
  path_buf path;
  std::string_view bytes;
  const char* mkdirs_message;
  const char* write_message;
  staged_file staged;
};

// Writes the file under its temporary name in its directory, which is
// created first when missing (recorded in dirs).
bool stage(manifest_file& f, dir_syncs& dirs) {
  bool mkdirs_failed = false;
  if (create_in_dir(f.dir, [&] { return f.staged.write(f.path, f.bytes); }, &mkdirs_failed,
                    &dirs) == 0)
    return true;
  set_error(REG_ERROR_STORAGE, "%s", mkdirs_failed ? f.mkdirs_message : f.write_message);
  return false;
}

bool publish(manifest_file& f, dir_syncs& dirs) {
  if (f.staged.publish(dirs) == 0) return true;
  set_error(REG_ERROR_STORAGE, "%s", f.write_message);
  return false;
}

// The files of a push, in the order they are published: the body, its
// content type and its revision link, then the tag link, if any.
struct manifest_files {
  manifest_files(const char* repo_name, const char* tag, std::string_view body,
                 std::string_view media_type, const char* hex)
      : link(hex), count(tag == nullptr ? 3 : 4) {
    auto set = [](manifest_file& f, std::string_view bytes, const char* mkdirs_message,
                  const char* write_message) {
      f.bytes = bytes;
      f.mkdirs_message = mkdirs_message;
      f.write_message = write_message;
    };
    manifest_dir(repo_name, files[0].dir.data);
    manifest_body_path(repo_name, hex, files[0].path.data);
    set(files[0], body, "mkdirs manifests dir failed", "write manifest body failed");
    manifest_dir(repo_name, files[1].dir.data);
    manifest_ct_path(repo_name, hex, files[1].path.data);
    set(files[1], media_type, "mkdirs manifests dir failed", "write manifest ct failed");
    manifest_rev_dir(repo_name, hex, files[2].dir.data);
    manifest_rev_path(repo_name, hex, files[2].path.data);
    set(files[2], link.view(), "mkdirs revision dir failed", "write revision link failed");
    if (tag == nullptr) return;
    manifest_tag_link_dir(repo_name, tag, files[3].dir.data);
    manifest_tag_path(repo_name, tag, files[3].path.data);
    set(files[3], link.view(), "mkdirs tag dir failed", "write tag link failed");
  }

  link_text link;
  manifest_file files[4];
  std::size_t count;
};

// Every file is written and its data synced before any is renamed into
// place; the manifest's own files are published and their directories
// synced before the tag link is, so that no cut leaves a tag naming a body
// that is not whole on the disk. A file that cannot be written fails the
// push once the files before it are stored.
bool write_manifest(manifest_files& m) {
  dir_syncs dirs;
  staged_file* staged[4];
  std::size_t count = 0;
  while (count < m.count && stage(m.files[count], dirs)) {
    staged[count] = &m.files[count].staged;
    ++count;
  }
  std::size_t failed = 0;
  if (sync_staged({staged, count}, &failed) != 0) {
    set_error(REG_ERROR_STORAGE, "%s", m.files[failed].write_message);
    return false;
  }
  const std::size_t own = count < 3 ? count : 3;
  for (std::size_t i = 0; i < own; ++i) {
    if (!publish(m.files[i], dirs)) return false;
  }
  if (!flush_or_report(dirs)) return false;
  if (count < m.count) return false;  // the message of the failed write is set
  return m.count == 3 || (publish(m.files[3], dirs) && flush_or_report(dirs));
}

// Every change a push makes to the repository, with the immutability check
// that guards it; tag is nullptr for a push by digest.
bool store_manifest(const char* repo_name, const char* tag, std::string_view body,
                    std::string_view media_type, const char* hex) {
  if (tag != nullptr && !tag_may_move(repo_name, tag, hex)) return false;
  manifest_files files(repo_name, tag, body, media_type, hex);
  return write_manifest(files);
}

bool reference_acceptable(const char* repo_name, const char* reference) {
  if (reference[0] == '\0') {
    set_error(REG_ERROR_INVALID, "empty reference");
    return false;
  }
  if (is_digest_reference(reference) || tag_storable(reference)) return true;
  set_error(REG_ERROR_INVALID, "invalid tag reference: %s:%s", repo_name, reference);
  return false;
}

int manifest_put(const char* repo_name, const char* reference, const void* body,
                 std::uint64_t body_len, const char* content_type, char* out_digest) {
  if (repo_name == nullptr || reference == nullptr || body == nullptr || out_digest == nullptr) {
    set_error(REG_ERROR_INVALID, "NULL argument");
    return -1;
  }
  if (!require_ready()) return -1;
  if (!repo_name_valid(repo_name)) {
    set_error(REG_ERROR_INVALID, "invalid repository name: %s", repo_name);
    return -1;
  }
  if (!reference_acceptable(repo_name, reference)) return -1;
  if (body_len > kManifestMax) {
    set_error(REG_ERROR_TOO_LARGE, "manifest too large");
    return -1;
  }
  std::string_view bytes(static_cast<const char*>(body), static_cast<std::size_t>(body_len));
  std::string body_type;
  // Held from the first lookup of a referenced blob through the last write.
  std::optional<repo_change_lock> lock;
  if (!inspect_manifest(repo_name, bytes, body_type, lock)) return -1;
  char hex[kHexBufferSize];
  sha256_hex(bytes, hex);
  const char* tag = is_digest_reference(reference) ? nullptr : reference;
  if (!store_manifest(repo_name, tag, bytes, choose_media_type(content_type, body_type), hex))
    return -1;
  write_digest(hex, out_digest);
  return 0;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_manifest_put(const char* repo_name, const char* reference, const void* body,
                                uint64_t body_len, const char* content_type, char* out_digest) {
  return api_guard(-1, [&] {
    return manifest_put(repo_name, reference, body, body_len, content_type, out_digest);
  });
}
