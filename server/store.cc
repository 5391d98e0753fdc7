/*
 * Wraps the storage library's C calls, which report failure by a return value and a last-error
 * state, into typed results. A call that fails goes through failed, which reads that state and
 * lets refusal_for pick status and code from the answer table. Results are copied into strings or
 * returned as an owned descriptor. The opened root is kept for the whole process, because
 * append_at needs it to tell a full file system from other storage failures. open therefore comes
 * before the other store calls.
 */
#include "store.h"

#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <quendral/reg_storage.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "json_text.h"

namespace quendral::server::store {

// The build stops if a size in store.h drifts from the library's; library_page sizes its cursor
// buffer by kNameMax and relies on this.
static_assert(kManifestMax == REG_MANIFEST_MAX);
static_assert(kDigestLength == REG_DIGEST_LENGTH);
static_assert(kNameMax == REG_NAME_MAX);

namespace {

// One row of the answer table: a kind of failure, optionally only in one
// call, and how the protocol answers it. The first matching row decides.
struct row {
  reg_error_code kind;
  // Empty matches whichever call failed.
  std::optional<call> only;
  unsigned status;
  error_code code;
};

// Order matters: a row for one call must stand before the general row of its kind, or it is never
// reached. REG_ERROR_BUSY in call::blob gives 409, in other calls 503. REG_ERROR_NOT_FOUND in
// call::referrers matches no row of its own and falls to the general one, 404 manifest_unknown.
constexpr row kAnswers[] = {
    {REG_ERROR_DENIED, std::nullopt, 409, error_code::denied},
    // A blob that a push or a collection holds just now.
    {REG_ERROR_BUSY, call::blob, 409, error_code::denied},
    {REG_ERROR_NOT_FOUND, call::blob, 404, error_code::blob_unknown},
    {REG_ERROR_NOT_FOUND, call::upload, 404, error_code::blob_upload_unknown},
    {REG_ERROR_NOT_FOUND, call::upload_append, 404, error_code::blob_upload_unknown},
    {REG_ERROR_NOT_FOUND, call::upload_finish, 404, error_code::blob_upload_unknown},
    {REG_ERROR_NOT_FOUND, call::manifest_put, 400, error_code::manifest_blob_unknown},
    {REG_ERROR_NOT_FOUND, call::listing, 404, error_code::name_unknown},
    {REG_ERROR_NOT_FOUND, std::nullopt, 404, error_code::manifest_unknown},
    {REG_ERROR_INVALID, call::upload, 404, error_code::blob_upload_unknown},
    // An append at another offset than where the upload ends.
    {REG_ERROR_INVALID, call::upload_append, 416, error_code::blob_upload_invalid},
    {REG_ERROR_INVALID, call::manifest_put, 400, error_code::manifest_invalid},
    {REG_ERROR_INVALID, call::listing, 400, error_code::name_invalid},
    {REG_ERROR_INVALID, std::nullopt, 400, error_code::digest_invalid},
    {REG_ERROR_TOO_LARGE, call::manifest_put, 413, error_code::size_invalid},
    {REG_ERROR_BUSY, std::nullopt, 503, error_code::toomanyrequests},
    {REG_ERROR_NO_MEMORY, std::nullopt, 503, error_code::toomanyrequests},
};

// The storage root, as opened.
std::string s_root;

// Room for one more piece of an upload.
constexpr std::uint64_t kRoomForAPiece = 1024 * 1024;

// Whether the file system of the store has no room for a piece more; error
// is the errno of the failed write.
bool storage_full(int error) {
  // A spent quota counts as full too, though the file system itself may have free space.
  if (error == ENOSPC || error == EDQUOT) return true;
  struct statvfs fs {};
  // Catches a full disk whose errno said something else. With 4096-byte fragments, 200 free ones
  // make 819200 bytes and count as full, while 256 make exactly 1048576 and do not. If statvfs
  // fails, the store is not taken to be full.
  return ::statvfs(s_root.c_str(), &fs) == 0 &&
         static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < kRoomForAPiece;
}

// The refusal for the library's last failure in c.
refusal failed(call c) {
  // Call this straight after the failure, before another library call can replace the last error.
  return refusal_for(c, reg_storage_last_error_code(), reg_storage_last_error());
}

// The page size a request gets: what it asked for, within the bounds.
int bounded(int size) { return std::clamp(size, 0, kMaxPageSize); }

using page_call = const char* (*)(const std::string& name, int n, const char* last,
                                  int* more, char* out_last, std::uint64_t out_last_size);

// A page from the library: its document, its more-pages flag and the cursor
// it ends on, as the library reports them.
outcome<page> library_page(page_call fetch, const std::string& name, const page_request& req) {
  int more = 0;
  // One byte more than the longest name, for the terminating zero. The buffer starts unset, so a
  // successful fetch must leave a terminated text in it, for an empty page too.
  char last[kNameMax + 1];
  // A request for 5000 names is cut to 1000 here, and a negative size becomes 0.
  const char* doc = fetch(name, bounded(req.size), req.last.c_str(), &more, last, sizeof last);
  if (doc == nullptr) return failed(call::listing);
  return page{doc, more != 0, last};
}

// tags_call and catalog_call give two library functions the one signature that library_page takes.
const char* tags_call(const std::string& name, int n, const char* last, int* more, char* out,
                      std::uint64_t size) {
  return reg_tags_list_json_page(name.c_str(), n, last, more, out, size);
}

const char* catalog_call(const std::string&, int n, const char* last, int* more, char* out,
                         std::uint64_t size) {
  return reg_catalog_json_page(n, last, more, out, size);
}

}  // namespace

refusal refusal_for(call c, int kind, std::string detail) {
  for (const row& r : kAnswers) {
    // A row is passed over when its kind differs, or when it is tied to another call.
    if (r.kind != kind || (r.only && *r.only != c)) continue;
    // Only answers of 500 and up reach the log; refusals in the 400 range go to the client alone.
    // Logging comes before detail is moved away.
    if (r.status >= 500) log_error("store: " + detail);
    return refusal{r.status, r.code, std::move(detail)};
  }
  // A kind without a row is answered as an internal error.
  log_error("store: " + detail);
  return refusal{500, error_code::unknown, std::move(detail)};
}

bool digest_valid(std::string_view digest) {
  constexpr std::string_view prefix = "sha256:";
  // The length is settled first, so exactly 71 - 7 = 64 characters remain for the hex test below.
  // Upper-case hex is refused.
  if (digest.size() != kDigestLength || !digest.starts_with(prefix)) return false;
  return std::all_of(digest.begin() + prefix.size(), digest.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string digest_of(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.data(), bytes.size());
  std::uint8_t hash[32];
  sha256_final(&ctx, hash);
  char text[REG_DIGEST_SIZE];
  sha256_digest_text(hash, text);
  return text;
}

std::string open(const std::string& root, const std::string& protect) {
  // The rules are set before the store is initialised, and the root is remembered even if that
  // fails.
  reg_tag_protection_set(protect.c_str());
  s_root = root;
  if (reg_storage_init(root.c_str()) == 0) return {};
  return reg_storage_last_error();
}

void close() { reg_storage_cleanup(); }

std::string probe(bool writable) {
  if (reg_storage_probe(writable ? 1 : 0) == 0) return {};
  return reg_storage_last_error();
}

// ---- blobs ----

outcome<blob_file> open_blob(const std::string& digest) {
  char path[4096];
  if (reg_blob_get_filepath(digest.c_str(), path, sizeof path) != 0) return failed(call::blob);
  // O_CLOEXEC keeps the descriptor from leaking into a program started by exec.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // The file can disappear between the path lookup and the open, so a failure here answers as an
  // unknown blob. The size comes from the open descriptor and so belongs to the same file the
  // caller will read and must close.
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return refusal{404, error_code::blob_unknown, "blob not found: " + digest};
  }
  return blob_file{fd, static_cast<std::uint64_t>(st.st_size)};
}

// An answer other than 1 counts as not stored.
bool blob_stored(const std::string& digest) { return reg_blob_exists(digest.c_str()) == 1; }

outcome<done> delete_blob(const std::string& digest) {
  if (reg_blob_delete_unreferenced(digest.c_str()) != 0) return failed(call::blob);
  return done{};
}

// ---- uploads ----

outcome<std::string> start_upload() {
  char id[REG_UPLOAD_ID_SIZE];
  if (reg_blob_start_upload(id) != 0) return failed(call::upload);
  return std::string(id);
}

outcome<std::int64_t> upload_size(const std::string& id) {
  std::int64_t size = -1;
  if (reg_blob_upload_size(id.c_str(), &size) == 0) return size;
  return failed(call::upload);
}

outcome<done> append_at(const std::string& id, std::int64_t offset, std::string_view bytes) {
  if (reg_blob_append_chunk_at(id.c_str(), offset, bytes.data(), bytes.size()) == 0) return done{};
  // errno is saved first, since the calls that follow may overwrite it.
  const int error = errno;
  // Free space is asked about only for a storage failure, so an append at a wrong offset still
  // gets its 416 on a full disk.
  if (reg_storage_last_error_code() == REG_ERROR_STORAGE && storage_full(error))
    return refusal{507, error_code::unknown,
                   "the registry's storage is full: the upload was not stored"};
  return failed(call::upload_append);
}

outcome<std::string> finish_upload(const std::string& id, const std::string& digest) {
  char stored[REG_DIGEST_SIZE];
  if (reg_blob_finish_upload(id.c_str(), digest.c_str(), stored) != 0) {
    // The refusal is built before the cancel, which may replace the library's last error. The
    // cancel's own result is ignored, so the client learns why the finish failed; the upload is
    // given up and has to be started again.
    refusal r = failed(call::upload_finish);
    reg_blob_cancel_upload(id.c_str());
    return r;
  }
  return std::string(stored);
}

outcome<done> cancel_upload(const std::string& id) {
  if (reg_blob_cancel_upload(id.c_str()) != 0) return failed(call::upload);
  return done{};
}

// ---- manifests ----

outcome<manifest> get_manifest(const std::string& name, const std::string& reference) {
  char content_type[REG_MEDIA_TYPE_SIZE];
  char digest[REG_DIGEST_SIZE];
  const char* body = reg_manifest_get(name.c_str(), reference.c_str(), content_type, digest);
  if (body == nullptr) return failed(call::manifest_get);
  // The three texts are copied, so the result does not depend on the library's buffer.
  return manifest{body, content_type, digest};
}

outcome<std::string> put_manifest(const std::string& name, const std::string& reference,
                                  std::string_view body, const char* content_type) {
  char stored[REG_DIGEST_SIZE];
  if (reg_manifest_put(name.c_str(), reference.c_str(), body.data(), body.size(), content_type,
                       stored) != 0)
    return failed(call::manifest_put);
  return std::string(stored);
}

outcome<done> delete_manifest(const std::string& name, const std::string& reference) {
  if (reg_manifest_delete(name.c_str(), reference.c_str()) != 0)
    return failed(call::manifest_delete);
  return done{};
}

// ---- listings ----

outcome<bool> repository_exists(const std::string& name) {
  // A three-way answer: values other than 1 and 0 mean the library could not tell.
  switch (reg_repo_exists(name.c_str())) {
    case 1: return true;
    case 0: return false;
    default: return failed(call::listing);
  }
}

outcome<page> tags_page(const std::string& name, const page_request& req) {
  std::optional<outcome<page>> got;
  // The library is asked for the page first, because a page that ends on a name already proves the
  // repository exists and saves the second lookup. With size 0, got stays empty.
  if (req.size > 0) {
    got.emplace(library_page(tags_call, name, req));
    // A page with names is of a repository that exists.
    if (!*got || !(*got)->last.empty()) return std::move(*got);
  }
  // Reached for an empty page, which may mean an unknown repository or just a cursor past the last
  // tag. Only this lookup separates the 404 from a valid empty answer.
  outcome<bool> exists = repository_exists(name);
  if (!exists) return exists.failure();
  if (!*exists) return refusal{404, error_code::name_unknown, "repository not found: " + name};
  if (got) return std::move(*got);
  // An empty page, asked for.
  std::string document = "{\"name\":";
  // The name goes through the JSON writer rather than being pasted in, so its characters cannot
  // break the document.
  append_json_string(document, name);
  document += ",\"tags\":[]}";
  return page{std::move(document), false, ""};
}

outcome<page> catalog_page(const page_request& req) {
  // No existence check is needed, since the catalog is of the whole store.
  if (req.size <= 0) return page{"{\"repositories\":[]}", false, ""};
  return library_page(catalog_call, "", req);
}

// ---- referrers ----

outcome<std::string> referrers(const std::string& name, const std::string& digest,
                               const char* artifact_type) {
  // Only a null document is a failure.
  const char* doc = reg_manifest_referrers_json(name.c_str(), digest.c_str(), artifact_type);
  if (doc == nullptr) return failed(call::referrers);
  return std::string(doc);
}

}  // namespace quendral::server::store
