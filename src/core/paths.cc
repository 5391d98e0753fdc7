#include "core/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/digest_text.h"

namespace quendral {

void path_join(const char* base, std::string_view component, char* out) {
  // Appends in place when out already holds base; the result is cut at
  // kPathCapacity - 1 bytes like a bounded format.
  constexpr std::size_t kMax = kPathCapacity - 1;
  std::size_t pos = strnlen(base, kMax);
  if (out != base) std::memmove(out, base, pos);
  if (pos < kMax) out[pos++] = '/';
  std::size_t n = std::min(component.size(), kMax - pos);
  std::memmove(out + pos, component.data(), n);
  out[pos + n] = '\0';
}

void root_path(char* out, std::string_view a) { path_join(s_root, a, out); }

void root_path(char* out, std::string_view a, std::string_view b) {
  root_path(out, a);
  path_join(out, b, out);
}

void blob_prefix_dir(const char* digest, char* out_path) {
  root_path(out_path, "blobs", "sha256");
  path_join(out_path, digest_hex(digest).substr(0, 2), out_path);
}

void blob_path_for_digest(const char* digest, char* out_path) {
  blob_prefix_dir(digest, out_path);
  path_join(out_path, digest_hex(digest), out_path);
}

void upload_path(const char* uuid, char* out_path) {
  char name[128];
  std::snprintf(name, sizeof name, "%s.part", uuid);
  root_path(out_path, "uploads", name);
}

void repo_dir(const char* repo_name, char* out_path) {
  root_path(out_path, "repositories", repo_name);
}

void manifest_dir(const char* repo_name, char* out_path) {
  repo_dir(repo_name, out_path);
  path_join(out_path, "_manifests", out_path);
}

void manifest_tags_dir(const char* repo_name, char* out_path) {
  manifest_dir(repo_name, out_path);
  path_join(out_path, "tags", out_path);
}

void manifest_tag_path(const char* repo_name, const char* tag, char* out_path) {
  manifest_tags_dir(repo_name, out_path);
  path_join(out_path, tag, out_path);
  path_join(out_path, "current", out_path);
  path_join(out_path, "link", out_path);
}

void manifest_body_path(const char* repo_name, const char* file, char* out_path) {
  manifest_dir(repo_name, out_path);
  path_join(out_path, file, out_path);
}

void manifest_ct_path(const char* repo_name, const char* hex, char* out_path) {
  manifest_body_path(repo_name, hex, out_path);
  std::size_t len = std::strlen(out_path);
  std::snprintf(out_path + len, kPathCapacity - len, ".ct");
}

void manifest_rev_dir(const char* repo_name, const char* hex, char* out_path) {
  manifest_dir(repo_name, out_path);
  path_join(out_path, "revisions", out_path);
  path_join(out_path, "sha256", out_path);
  path_join(out_path, hex, out_path);
}

void manifest_rev_path(const char* repo_name, const char* hex, char* out_path) {
  manifest_rev_dir(repo_name, hex, out_path);
  path_join(out_path, "link", out_path);
}

void gc_dir(char* out_path) { root_path(out_path, "_gc"); }

void gc_file(const char* file, char* out_path) { root_path(out_path, "_gc", file); }

}  // namespace quendral
