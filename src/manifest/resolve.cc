/*
 * Turns a reference into the digits of a manifest's digest. manifest_resolve chooses by prefix: a
 * digest reference is checked, copied out and then looked for on disk, while a tag is followed
 * through its link, the one case where how matters. Each failure sets the message and returns
 * false.
 */
#include "manifest/resolve.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/digest_text.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"
#include "manifest/reference.h"

namespace quendral {

namespace {

bool resolve_digest(const char* repo_name, const char* reference, char* out_hex) {
  if (!digest_valid(reference)) {
    set_error(REG_ERROR_INVALID, "invalid digest reference");
    return false;
  }
  // Copies the 64 digits and the terminating NUL together, which relies on the validity check
  // above; out_hex stays filled even when neither file is found.
  std::memcpy(out_hex, reference + kDigestPrefix.size(), kHexBufferSize);
  path_buf path;
  manifest_rev_path(repo_name, out_hex, path.data);
  if (is_regular_file(path)) return true;
  manifest_body_path(repo_name, out_hex, path.data);
  if (is_regular_file(path)) return true;
  set_error(REG_ERROR_NOT_FOUND, "manifest not found: %s@%s", repo_name, reference);
  return false;
}

bool resolve_tag(const char* repo_name, const char* tag, char* out_hex, link_reading how) {
  // A name that cannot be one directory is reported as not found before it reaches any path.
  if (!tag_storable(tag)) {
    set_error(REG_ERROR_NOT_FOUND, "tag not found: %s:%s", repo_name, tag);
    return false;
  }
  char buf[kLinkReadSize];
  std::optional<std::string_view> link = read_tag_link(repo_name, tag, buf, how);
  if (!link) {
    set_error(REG_ERROR_NOT_FOUND, "tag not found: %s:%s", repo_name, tag);
    return false;
  }
  if (!link_valid(*link)) {
    set_error(REG_ERROR_STORAGE, "corrupt tag link: %s:%s", repo_name, tag);
    return false;
  }
  // The link is a view with no promised NUL after the digits, so one is added.
  std::memcpy(out_hex, link->data() + kDigestPrefix.size(), kHexLength);
  out_hex[kHexLength] = '\0';
  return true;
}

}  // namespace

bool require_repo_name(const char* repo_name) {
  if (repo_name_valid(repo_name)) return true;
  set_error(REG_ERROR_INVALID, "invalid repository name");
  return false;
}

bool manifest_resolve(const char* repo_name, const char* reference, char* out_hex,
                      link_reading how) {
  if (is_digest_reference(reference)) return resolve_digest(repo_name, reference, out_hex);
  return resolve_tag(repo_name, reference, out_hex, how);
}

}  // namespace quendral
