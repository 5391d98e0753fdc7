// The server's one door to the storage library: the only server file that
// includes reg_storage.h. Each library call comes back typed, as a value or
// as the refusal the protocol answers with (status, code and the library's
// message as detail), decided from the kind of the library's failure and
// never from its words. The room also owns what the server must know of the
// store: the digest text, the size limits, whether a repository exists and
// how listings are cut into pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "errors.h"
#include "reply.h"

namespace quendral::server {

// Why a call into the store failed, as the protocol says it.
struct refusal {
  unsigned status = 500;
  error_code code = error_code::unknown;
  std::string detail;

  reply answer() const { return error_reply(status, code, detail); }
};

// A value, or the refusal that stands in for it.
template <class T>
class outcome {
 public:
  outcome(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  outcome(refusal r) : v_(std::move(r)) {}    // NOLINT
  explicit operator bool() const { return v_.index() == 0; }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const refusal& failure() const { return std::get<1>(v_); }
  reply answer() const { return failure().answer(); }

 private:
  std::variant<T, refusal> v_;
};

// The value of a call that only succeeds or fails.
struct done {};

namespace store {

// The sizes of the store (the library's public sizes; store.cc checks that
// they agree).
inline constexpr std::size_t kManifestMax = 4194304;  // bytes of the largest manifest
inline constexpr std::size_t kDigestLength = 71;      // "sha256:" and 64 hex digits
inline constexpr std::size_t kNameMax = 255;          // bytes of a repository or tag name
// The page a listing without "n" returns, and the largest one it returns.
inline constexpr int kDefaultPageSize = 100;
inline constexpr int kMaxPageSize = 1000;

// "sha256:" and 64 lower-case hex digits: the only digests the store holds.
bool digest_valid(std::string_view digest);
// The digest reference of the SHA-256 of bytes.
std::string digest_of(std::string_view bytes);

// Opens the store on root with the tag protection rules; the library's
// message when it cannot.
std::string open(const std::string& root, const std::string& protect);
void close();

// ---- blobs ----
struct blob_file {
  int fd = -1;  // owned by the caller
  std::uint64_t size = 0;
};
// The open file of a stored blob.
outcome<blob_file> open_blob(const std::string& digest);
bool blob_stored(const std::string& digest);
// Removes the blob unless a stored manifest names it (409 DENIED then).
outcome<done> delete_blob(const std::string& digest);

// ---- uploads ----
outcome<std::string> start_upload();
outcome<std::int64_t> upload_size(const std::string& id);
// Appends bytes at offset, where the upload must end: a refusal with status
// 416 when it holds another number of bytes, 507 when the store's file
// system is full.
outcome<done> append_at(const std::string& id, std::int64_t offset, std::string_view bytes);
// Verifies the upload against digest and stores it; the stored digest.
outcome<std::string> finish_upload(const std::string& id, const std::string& digest);
// Discards the upload (done also when there is none).
outcome<done> cancel_upload(const std::string& id);

// ---- manifests ----
struct manifest {
  std::string body;
  std::string content_type;
  std::string digest;
};
outcome<manifest> get_manifest(const std::string& name, const std::string& reference);
// Stores body under reference (a tag or digest); the stored digest.
outcome<std::string> put_manifest(const std::string& name, const std::string& reference,
                                  std::string_view body, const char* content_type);
outcome<done> delete_manifest(const std::string& name, const std::string& reference);

// ---- listings ----
// One page of a listing: at most size names after last.
struct page_request {
  int size = 0;  // 0: an empty page
  std::string last;
};
struct page {
  std::string document;
  bool more = false;  // names follow the page
  std::string last;   // the stored name that ends the page; "" when empty
};
// The tags of a repository that exists (NAME_UNKNOWN otherwise, also for
// one with no tags left).
outcome<page> tags_page(const std::string& name, const page_request& req);
outcome<page> catalog_page(const page_request& req);
// 1 stored, 0 not; a refusal when the store cannot tell.
outcome<bool> repository_exists(const std::string& name);

// ---- health ----
// Empty when the store is reachable and, with writable, takes a write (a
// scratch file written and removed); else the library's message.
std::string probe(bool writable);

// ---- referrers ----
// The image index of the manifests of name whose subject is digest.
outcome<std::string> referrers(const std::string& name, const std::string& digest,
                               const char* artifact_type);

// ---- how failures are answered ----
// Each library call whose failures the protocol tells apart.
enum class call {
  blob,
  upload,
  upload_append,
  upload_finish,
  manifest_get,
  manifest_put,
  manifest_delete,
  listing,
  referrers,
};
// The refusal for a failure of the given kind (a reg_error_code) in call,
// with detail as its detail.
refusal refusal_for(call c, int kind, std::string detail);

}  // namespace store
}  // namespace quendral::server
