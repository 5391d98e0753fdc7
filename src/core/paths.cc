/*
 * Builds paths below s_root by joining fixed names and caller-supplied parts, one component at a
 * time, in the caller's buffer. Longer paths grow from shorter ones: a tag link starts from the
 * repository directory and passes through the manifests and tags directories, so changing a lower
 * builder moves everything built on it. The functions returning strings spell parts of the same
 * layout again, relative to a manifests directory, and must be kept in step. The recognisers at
 * the end test names against the suffixes and lengths that the builders use.
 */
#include "core/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "core/digest_text.h"

namespace quendral {

namespace {

// The literal names of the tree.
constexpr std::string_view kConfig = "config.json";
constexpr std::string_view kBlobs = "blobs";
constexpr std::string_view kAlgorithm = "sha256";
constexpr std::string_view kUploads = "uploads";
constexpr std::string_view kRepositories = "repositories";
constexpr std::string_view kRevisions = "revisions";
constexpr std::string_view kTags = "tags";
constexpr std::string_view kCurrent = "current";
constexpr std::string_view kLink = "link";
constexpr std::string_view kGc = "_gc";
constexpr std::string_view kProgress = "progress.json";
constexpr std::string_view kCancel = "cancel";
constexpr std::string_view kLastRun = "last_run";
constexpr std::string_view kGcLock = "lock";
constexpr std::string_view kClaims = "claims";
constexpr std::string_view kLocks = "_locks";
// Same text as kBlobs but a separate name, for a file inside _locks; either can change without the
// other.
constexpr std::string_view kBlobLock = "blobs";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kCtSuffix = ".ct";
constexpr std::string_view kTempSuffix = ".tmp";

// The upload file's name, "<uuid>.part", is formatted into this many bytes.
constexpr std::size_t kUploadNameCapacity = 128;

// out = s_root joined with each component in turn.
void root_path(char* out, std::string_view a) { path_join(s_root, a, out); }

// The second join has out as both base and target, which path_join allows; b must not lie in out,
// since the first join overwrites it.
void root_path(char* out, std::string_view a, std::string_view b) {
  root_path(out, a);
  path_join(out, b, out);
}

// The two hex digits of a blob's prefix directory.
std::string_view prefix_of(const char* digest) { return digest_hex(digest).substr(0, 2); }

// Kind 'r' with index 10 gives root/_locks/r0a. The letter keeps repository and tree locks of
// equal index in different files.
void indexed_lock_path(char kind, int index, char* out_path) {
  char name[8];
  std::snprintf(name, sizeof name, "%c%02x", kind, index);
  root_path(out_path, kLocks, name);
}

// Appends suffix in place, bounded like a join.
void append_suffix(char* out_path, std::string_view suffix) {
  // A join would put a slash before the suffix, so the text is written over the terminating NUL
  // instead.
  std::size_t len = std::strlen(out_path);
  std::snprintf(out_path + len, kPathCapacity - len, "%.*s", static_cast<int>(suffix.size()),
                suffix.data());
}

std::string joined(std::initializer_list<std::string_view> components) {
  std::string out;
  for (std::string_view c : components) {
    // The slash goes in only once something precedes it, so "tags" and "v1" give "tags/v1" with no
    // leading slash.
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

// Takes ".<digits>" off the end of text; false when it does not end so.
bool drop_number(std::string_view& text) {
  // Searching from the right lets the remaining text hold dots of its own: "config.json.812"
  // becomes "config.json". On failure text is left as it was.
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == text.size()) return false;
  for (char c : text.substr(dot + 1))
    if (c < '0' || c > '9') return false;
  text = text.substr(0, dot);
  return true;
}

}  // namespace

void path_join(const char* base, std::string_view component, char* out) {
  // Appends in place when out already holds base; the result is cut at
  // kPathCapacity - 1 bytes like a bounded format.
  constexpr std::size_t kMax = kPathCapacity - 1;
  // The slash counts towards the limit: a base of kMax - 1 bytes gets the slash and none of the
  // component, and one of kMax bytes gets neither. In both cases the NUL lands on the last byte of
  // the buffer.
  std::size_t pos = strnlen(base, kMax);
  if (out != base) std::memmove(out, base, pos);
  if (pos < kMax) out[pos++] = '/';
  std::size_t n = std::min(component.size(), kMax - pos);
  std::memmove(out + pos, component.data(), n);
  out[pos + n] = '\0';
}

void config_path(char* out_path) { root_path(out_path, kConfig); }

void blob_store_dir(char* out_path) { root_path(out_path, kBlobs, kAlgorithm); }

void blob_prefix_dir(const char* digest, char* out_path) {
  blob_store_dir(out_path);
  path_join(out_path, prefix_of(digest), out_path);
}

// The prefix digits are repeated in the file name: hex beginning "ab12" is stored as
// blobs/sha256/ab/ab12..., so a file name alone gives the whole digest.
void blob_path_for_digest(const char* digest, char* out_path) {
  blob_prefix_dir(digest, out_path);
  path_join(out_path, digest_hex(digest), out_path);
}

void uploads_dir(char* out_path) { root_path(out_path, kUploads); }

void upload_path(const char* uuid, char* out_path) {
  // The uuid may have at most 122 bytes: 128 less five for ".part" and one for the NUL. A longer
  // one would lose the end of the suffix by which is_upload_file_name knows uploads.
  char name[kUploadNameCapacity];
  std::snprintf(name, sizeof name, "%s%.*s", uuid, static_cast<int>(kPartSuffix.size()),
                kPartSuffix.data());
  root_path(out_path, kUploads, name);
}

void repositories_dir(char* out_path) { root_path(out_path, kRepositories); }

// Slashes in the name are kept, so "team/app" becomes two nested directories below repositories.
void repo_dir(const char* repo_name, char* out_path) {
  root_path(out_path, kRepositories, repo_name);
}

void manifest_dir(const char* repo_name, char* out_path) {
  repo_dir(repo_name, out_path);
  path_join(out_path, kManifestsDirName, out_path);
}

void manifest_tags_dir(const char* repo_name, char* out_path) {
  manifest_dir(repo_name, out_path);
  path_join(out_path, kTags, out_path);
}

void manifest_tag_link_dir(const char* repo_name, const char* tag, char* out_path) {
  manifest_tags_dir(repo_name, out_path);
  path_join(out_path, tag, out_path);
  path_join(out_path, kCurrent, out_path);
}

void manifest_tag_path(const char* repo_name, const char* tag, char* out_path) {
  manifest_tag_link_dir(repo_name, tag, out_path);
  path_join(out_path, kLink, out_path);
}

// Must end in the same components as manifest_tag_path. Starting from a ready tags directory
// spares a walk over many tags from rebuilding the front of the path.
void tag_link_in(const char* tags_dir, std::string_view tag, char* out_path) {
  path_join(tags_dir, tag, out_path);
  path_join(out_path, kCurrent, out_path);
  path_join(out_path, kLink, out_path);
}

void manifest_body_path(const char* repo_name, const char* file, char* out_path) {
  manifest_dir(repo_name, out_path);
  path_join(out_path, file, out_path);
}

void manifest_ct_path(const char* repo_name, const char* hex, char* out_path) {
  manifest_body_path(repo_name, hex, out_path);
  append_suffix(out_path, kCtSuffix);
}

void manifest_rev_dir(const char* repo_name, const char* hex, char* out_path) {
  manifest_dir(repo_name, out_path);
  path_join(out_path, kRevisions, out_path);
  path_join(out_path, kAlgorithm, out_path);
  path_join(out_path, hex, out_path);
}

void manifest_rev_path(const char* repo_name, const char* hex, char* out_path) {
  manifest_rev_dir(repo_name, hex, out_path);
  path_join(out_path, kLink, out_path);
}

void gc_dir(char* out_path) { root_path(out_path, kGc); }

void gc_progress_path(char* out_path) { root_path(out_path, kGc, kProgress); }

void gc_cancel_path(char* out_path) { root_path(out_path, kGc, kCancel); }

void gc_last_run_path(char* out_path) { root_path(out_path, kGc, kLastRun); }

void gc_lock_path(char* out_path) { root_path(out_path, kGc, kGcLock); }

void gc_probe_path(char* out_path) {
  char host[256] = "host";
  // A failed call or an empty name falls back to "host". The size passed leaves out the last byte,
  // which is then set to NUL, because a name that was cut may come back unterminated.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::snprintf(host, sizeof host, "host");
  host[sizeof host - 1] = '\0';
  // A slash in the host name would split the file name into two components.
  for (char* c = host; *c != '\0'; ++c)
    if (*c == '/') *c = '_';
  // The longest name fits: 6 bytes for "probe.", 255 of host, a dot, at most 20 for the process id
  // and the NUL make 283.
  char name[300];
  std::snprintf(name, sizeof name, "probe.%s.%ld", host, static_cast<long>(getpid()));
  root_path(out_path, kGc, name);
}

void blob_claims_dir(char* out_path) { root_path(out_path, kGc, kClaims); }

void blob_claim_path(std::string_view hex, char* out_path) {
  blob_claims_dir(out_path);
  path_join(out_path, hex, out_path);
}

void locks_dir(char* out_path) { root_path(out_path, kLocks); }

void repo_lock_path(int index, char* out_path) { indexed_lock_path('r', index, out_path); }

void tree_lock_path(int index, char* out_path) { indexed_lock_path('t', index, out_path); }

// Cannot collide with an indexed lock, whose name starts with "r" or "t".
void blob_lock_path(char* out_path) { root_path(out_path, kLocks, kBlobLock); }

std::string tag_dir_name(std::string_view tag) { return joined({kTags, tag}); }

// Joined to manifest_dir, this must give the path that manifest_tag_path builds.
std::string tag_link_name(std::string_view tag) { return joined({kTags, tag, kCurrent, kLink}); }

std::string manifest_ct_name(std::string_view hex) {
  return std::string(hex).append(kCtSuffix);
}

std::string rev_link_name(std::string_view hex) {
  return joined({kRevisions, kAlgorithm, hex, kLink});
}

bool write_temp_path(const char* path, long pid, unsigned counter, char* out_path) {
  const char* slash = std::strrchr(path, '/');
  // The length includes the slash, and is 0 for a bare name, whose temporary then goes in the
  // current directory. With pid 812 and counter 3, "/a/link" gives "/a/.link.812.3.tmp". Names
  // alike in their first 64 bytes are told apart by pid and counter alone. out_path must not
  // overlap path, which is read while the result is written.
  int dir_len = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  const char* name = path + dir_len;
  int n = std::snprintf(out_path, kPathCapacity, "%.*s.%.*s.%ld.%u%.*s", dir_len, path,
                        static_cast<int>(kTempNameChars), name, pid, counter,
                        static_cast<int>(kTempSuffix.size()), kTempSuffix.data());
  return n > 0 && static_cast<std::size_t>(n) < kPathCapacity;
}

bool is_blob_file_name(std::string_view name) { return is_hex64(name); }

// A content-type file does not pass: "<hex>.ct" has 67 characters, not 64.
bool is_manifest_body_name(std::string_view name) { return is_hex64(name); }

bool is_upload_file_name(std::string_view name) {
  return name.size() > kPartSuffix.size() && name.ends_with(kPartSuffix);
}

bool is_manifests_dir_name(std::string_view name) { return name == kManifestsDirName; }

bool is_former_lock_file_name(std::string_view name) { return is_hex64(name); }

bool is_write_temp_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
  // ".link.812.3.tmp" leaves "link.812.3", and the two drops below reduce it to "link". For the
  // bare name ".tmp" the length wraps round and substr stops at the end, leaving "tmp", which has
  // no number to drop and is refused.
  std::string_view rest = name.substr(1, name.size() - 1 - kTempSuffix.size());
  if (!drop_number(rest) || !drop_number(rest)) return false;
  // write_temp_path keeps at most kTempNameChars of the name, so a longer rest was not made by it.
  return !rest.empty() && rest.size() <= kTempNameChars;
}

}  // namespace quendral
