/* quendral registry storage: the storage engine of a container image
 * registry, as a plain C interface.
 *
 * Rules of the interface
 * - Threading: the library is single-threaded by contract. Its state is
 *   process-wide; the caller serialises every call, including
 *   reg_storage_last_error() and the use of a returned result pointer.
 *   Several processes may open the same storage root.
 * - Results: operations that act return 0 on success and -1 on failure;
 *   yes-or-no queries return 1 or 0; sizes are int64_t, -1 on failure;
 *   operations that answer with a document return a pointer into one shared
 *   result buffer (REG_RESULT_CAPACITY bytes, 4 MiB and its NUL, holding
 *   NUL-terminated text), or NULL on failure.
 * - Ownership: the caller never frees anything the library returns. A
 *   returned document stays valid only until the next call that writes the
 *   result buffer; copy it to keep it. Output buffers belong to the caller.
 * - Errors: a failing call leaves a short English message, readable with
 *   reg_storage_last_error(). Successful calls leave the previous message in
 *   place, except reg_storage_init, reg_gc_json, reg_referrers_json and
 *   reg_retention_json, which empty it. Read the message only after a
 *   failure. An allocation failure is reported as "out of memory". What
 *   kind of failure it was is reg_storage_last_error_code() (extensions,
 *   below): decide on that, never on the message's words.
 * - Order of checks: pointer arguments, then the initialised state
 *   ("not initialized - call reg_storage_init first"), then the form of
 *   identifiers, then the storage tree.
 * - The library writes nothing to stdout, stderr or any log, and reads no
 *   environment variable or configuration file. */
#ifndef QUENDRAL_REG_STORAGE_H
#define QUENDRAL_REG_STORAGE_H

#include <stdint.h>

#include "export.h"
#include "sha256.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Storage context -------------------------------------------------- */

/* Opens the store at root_dir (absolute or relative), creating blobs/sha256,
 * repositories, uploads and config.json as needed. A store that is already
 * open is closed first. Returns 0 or -1. */
REG_EXPORT int reg_storage_init(const char* root_dir);

/* Closes the store without touching the disk. Harmless when not open. */
REG_EXPORT void reg_storage_cleanup(void);

/* The last error message; never NULL, "" when there is none. */
REG_EXPORT const char* reg_storage_last_error(void);

/* ---- Uploads ------------------------------------------------------------ */

/* Starts an upload; writes its 36-character id and a NUL to out_upload_uuid
 * (at least 37 bytes). */
REG_EXPORT int reg_blob_start_upload(char* out_upload_uuid);

/* Appends data_len bytes to the upload. data must not be NULL, even when
 * data_len is 0. */
REG_EXPORT int reg_blob_append_chunk(const char* upload_uuid, const void* data,
                                     uint64_t data_len);

/* Stores the number of bytes received so far in *out_bytes. */
REG_EXPORT int reg_blob_upload_size(const char* upload_uuid, int64_t* out_bytes);

/* Discards the upload. Returns 0 also when no such upload exists. */
REG_EXPORT int reg_blob_cancel_upload(const char* upload_uuid);

/* Verifies the upload against expected_digest ("sha256:" and 64 lower-case
 * hex digits) and moves it into the blob store. On success writes the digest
 * to out_digest (at least 72 bytes). A mismatch discards the upload. */
REG_EXPORT int reg_blob_finish_upload(const char* upload_uuid,
                                      const char* expected_digest,
                                      char* out_digest);

/* ---- Blobs -------------------------------------------------------------- */

/* 1 when the blob is stored, 0 when not, -1 on a bad argument. */
REG_EXPORT int reg_blob_exists(const char* digest);

/* Size of the stored blob in bytes, -1 when missing or on failure. */
REG_EXPORT int64_t reg_blob_get_size(const char* digest);

/* Writes the full path of the blob file and a NUL to out_path. A buffer of
 * 4096 bytes is always enough. */
REG_EXPORT int reg_blob_get_filepath(const char* digest, char* out_path,
                                     uint64_t out_path_size);

/* Removes the blob file. Manifests that name it are not looked at. */
REG_EXPORT int reg_blob_delete(const char* digest);

/* ---- Manifests ---------------------------------------------------------- */

/* Validates and stores a manifest of body_len bytes (not NUL-terminated)
 * under reference, a tag or a digest reference. content_type may be NULL.
 * On success writes the manifest's digest to out_digest (at least 72
 * bytes). Bodies longer than REG_MANIFEST_MAX bytes are refused. */
REG_EXPORT int reg_manifest_put(const char* repo_name, const char* reference,
                                const void* body, uint64_t body_len,
                                const char* content_type, char* out_digest);

/* Returns the manifest body (NUL-terminated, in the result buffer) named by
 * reference, a tag or a digest reference: the whole body, of up to
 * REG_MANIFEST_MAX bytes (a longer body file fails, REG_ERROR_TOO_LARGE). Writes its media type to
 * out_content_type (at least 127 bytes) and its digest to out_digest (at
 * least 72 bytes). NULL on failure, and then neither buffer is written. */
REG_EXPORT const char* reg_manifest_get(const char* repo_name,
                                        const char* reference,
                                        char* out_content_type,
                                        char* out_digest);

/* Deletes a tag, or a manifest by digest reference. */
REG_EXPORT int reg_manifest_delete(const char* repo_name, const char* reference);

/* Deletes a repository, keeping its protected tags and any repository nested
 * inside it. */
REG_EXPORT int reg_repo_delete(const char* repo_name);

/* ---- Tag protection ----------------------------------------------------- */

/* Sets the tag protection rule text (NULL or "" protects nothing). The rules
 * live in memory only and outlive init and cleanup. */
REG_EXPORT void reg_tag_protection_set(const char* rules);

/* 1 when the rules protect repo_name:tag, else 0. */
REG_EXPORT int reg_tag_is_protected(const char* repo_name, const char* tag);

/* ---- Listings ----------------------------------------------------------- */

/* The catalog {"repositories":[...]}: at most n names (n <= 0: all) after
 * the name last (NULL or "": from the start). out_has_more and out_last may
 * be NULL; out_last receives the name that ends the page.
 *
 * The cursor of the next page is out_last, never a name read back from the
 * document: the document shows malformed UTF-8 as U+FFFD, so a name read
 * back from it may not be the stored name, and a page that began after it
 * would skip or repeat names. out_last holds the stored name's own bytes
 * (names are at most 255 bytes: 256 bytes of out_last_size hold any). */
REG_EXPORT const char* reg_catalog_json_page(int n, const char* last,
                                             int* out_has_more, char* out_last,
                                             uint64_t out_last_size);
REG_EXPORT const char* reg_catalog_json(int n, const char* last);

/* The tag list {"name":...,"tags":[...]} of a repository, paginated like the
 * catalog. A repository that does not exist lists no tags, like one whose
 * tags are all deleted: repository NAME exists while the directory
 * repositories/NAME/_manifests of the store does. */
REG_EXPORT const char* reg_tags_list_json_page(const char* repo_name, int n,
                                               const char* last,
                                               int* out_has_more,
                                               char* out_last,
                                               uint64_t out_last_size);
REG_EXPORT const char* reg_tags_list_json(const char* repo_name);

/* ---- Statistics and referrers ------------------------------------------- */

/* Counts and byte totals of the store. */
REG_EXPORT const char* reg_storage_get_stats_json(void);

/* The manifests that refer to digest, as an OCI image index. */
REG_EXPORT const char* reg_referrers_json(const char* digest);

/* ---- Maintenance -------------------------------------------------------- */

/* Collects unreferenced blobs and stale uploads (dry_run != 0: count only).
 * One collection runs at a time on a storage root: another one fails at once
 * with "garbage collection already running". */
REG_EXPORT const char* reg_gc_json(int dry_run);

/* Progress of the collection running or last run; never NULL. */
REG_EXPORT const char* reg_gc_progress_json(void);

/* Asks a running collection, in this or another process, to stop. */
REG_EXPORT int reg_gc_cancel(void);

/* Deletes old tags across the store by rank (keep_n newest per repository)
 * and age (days), sparing "latest" unless include_latest and protected tags
 * always. *out_truncated (may be NULL) says the list of deleted tags in the
 * document was cut. */
REG_EXPORT const char* reg_retention_json(int dry_run, int keep_n, int days,
                                          int include_latest,
                                          int* out_truncated);

/* ---- Extensions of the interface above --------------------------------- */

/* Sizes of what crosses the interface. */
#define REG_RESULT_CAPACITY 4194305 /* the result buffer, NUL included */
#define REG_MANIFEST_MAX 4194304    /* bytes of the largest manifest stored */
#define REG_UPLOAD_ID_LENGTH 36     /* an upload id: 8-4-4-4-12 hex digits */
#define REG_UPLOAD_ID_SIZE 37       /* an upload id buffer, NUL included */
#define REG_NAME_MAX 255            /* bytes of a repository or tag name */
#define REG_MEDIA_TYPE_SIZE 127     /* out_content_type of reg_manifest_get */
/* REG_DIGEST_LENGTH and REG_DIGEST_SIZE: see sha256.h. */

/* What kind of failure the last failing call met, beside its message. Like
 * the message, it is set by every failure and left alone by a success
 * (REG_ERROR_NONE after the calls that empty the message). */
typedef enum reg_error_code {
  REG_ERROR_NONE = 0,
  /* An argument or the call is not acceptable: a NULL pointer, a malformed
   * name, tag, digest, upload id or manifest, a digest that does not match
   * the content, a buffer too small, a store that is not open. */
  REG_ERROR_INVALID = 1,
  /* What the call names is not stored: a blob, an upload, a repository, a
   * tag, a manifest, or a blob or manifest that a manifest refers to. */
  REG_ERROR_NOT_FOUND = 2,
  /* The rules forbid it: a protected tag would be moved or deleted. */
  REG_ERROR_DENIED = 3,
  /* Another process holds what the call needs: a collection is running,
   * uploads are in progress, a lock could not be taken. Try again later. */
  REG_ERROR_BUSY = 4,
  /* The answer or the input exceeds a fixed size: a manifest over
   * REG_MANIFEST_MAX bytes, a document larger than the result buffer. */
  REG_ERROR_TOO_LARGE = 5,
  /* The file system failed, or the store holds what the library did not
   * write (a corrupt link): nothing the caller passed explains it. */
  REG_ERROR_STORAGE = 6,
  /* Memory ran out ("out of memory"). */
  REG_ERROR_NO_MEMORY = 7
} reg_error_code;

/* The kind of the last failure; REG_ERROR_NONE when there is none. */
REG_EXPORT reg_error_code reg_storage_last_error_code(void);

/* 1 when repository repo_name is stored (the directory
 * repositories/NAME/_manifests of the store exists, with or without tags),
 * 0 when not, -1 on a NULL or invalid name, a store not open, or a failure
 * to look (the message and kind set). Looks at that one directory only. */
REG_EXPORT int reg_repo_exists(const char* repo_name);

/* The manifests of repository repo_name whose "subject" names digest, as an
 * OCI image index ({"schemaVersion":2,"mediaType":...,"manifests":[...]}) in
 * the result buffer, in digest order. Each descriptor carries mediaType,
 * digest, size, artifactType (the manifest's own, else its config's media
 * type) and the manifest's string annotations. artifact_type, when neither
 * NULL nor "", keeps only the referrers of that artifact type. A repository
 * or subject that is not stored gives an empty index. NULL on failure. */
REG_EXPORT const char* reg_manifest_referrers_json(const char* repo_name, const char* digest,
                                                   const char* artifact_type);

/* ---- Extensions for a store that many clients share ------------------- */

/* Deletes the blob only when no manifest of the store names it and no push
 * has stored or named it in the last 15 minutes (one may be about to store
 * a manifest that names it). Decided as a collection decides: it holds the
 * collection lock, so it fails at once with "garbage collection already
 * running" while one runs, reads every manifest of the store, and removes
 * the blob under the lock that orders claims on blobs. A blob still named
 * fails with a message that begins "blob in use: ". Returns 0 or -1. */
REG_EXPORT int reg_blob_delete_unreferenced(const char* digest);

/* reg_blob_append_chunk, only when the upload holds exactly offset bytes
 * (offset >= 0): the size is looked at under the upload's lock, so of two
 * appends meant for the same offset, in any processes, one fails with
 * "chunk out of order: the upload holds N bytes" and leaves the upload as
 * the other made it. */
REG_EXPORT int reg_blob_append_chunk_at(const char* upload_uuid, int64_t offset,
                                        const void* data, uint64_t data_len);

/* reg_gc_json with options, a bitwise or of REG_GC_ options.
 * REG_GC_DURING_UPLOADS: uploads in progress do not stop the collection. It
 * leaves them alone (it still removes those abandoned for 15 minutes), and
 * spares every blob stored or named in the last 15 minutes, so an upload
 * that finishes while it runs loses nothing. */
#define REG_GC_DURING_UPLOADS 0x1u
REG_EXPORT const char* reg_gc_json_opts(int dry_run, unsigned options);

/* ---- Collection thresholds and the store probe (extensions) ------------ */

/* The two ages of a collection, in seconds: an upload file untouched for
 * the upload age is abandoned, and the sweep spares every blob modified
 * less than the spare window before its mark began (a push names its blobs
 * some time after they were written). reg_gc_json and reg_gc_json_opts use
 * the defaults. Neither may be set below its floor: an upload that a client
 * is still writing is touched at every chunk and a silent connection is
 * closed after a minute by a server's defaults; a collection that stops at
 * uploads in progress meets no push half done, and a client sends its
 * manifest within seconds of its last blob. Two minutes leaves a margin for
 * both and for coarse file-system clocks. A collection beside open uploads
 * (REG_GC_DURING_UPLOADS) can meet a push half done, whose first blobs were
 * stored long before its manifest: it keeps the default spare window at
 * least. Neither age may exceed REG_GC_AGE_MAX. */
#define REG_GC_UPLOAD_AGE_DEFAULT 900
#define REG_GC_UPLOAD_AGE_MIN 120
#define REG_GC_SPARE_DEFAULT 900
#define REG_GC_SPARE_MIN 120
#define REG_GC_AGE_MAX 1000000000

/* reg_gc_json_opts with both ages chosen. After the ready check, fails
 * (NULL, REG_ERROR_INVALID) with "upload age must be at least 120 seconds",
 * "spare window must be at least 120 seconds", "... at most 1000000000
 * seconds", or, with REG_GC_DURING_UPLOADS and a window below the default,
 * "a spare window below 900 seconds needs a collection that stops at uploads
 * in progress", before it touches the store. */
REG_EXPORT const char* reg_gc_with_ages_json(int dry_run, unsigned options,
                                             int64_t upload_age_seconds, int64_t spare_seconds);

/* 0 when the store is reachable: its directories are there; and, when
 * writable is nonzero, writable too: a scratch file in the collection's
 * state directory "_gc" is written, synced and removed. -1 with the message
 * otherwise ("store not reachable: <path>", "store not writable: <path>",
 * REG_ERROR_STORAGE). Reads nothing of the store's content, so it costs a
 * few system calls whatever the store holds. */
REG_EXPORT int reg_storage_probe(int writable);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRAL_REG_STORAGE_H */
