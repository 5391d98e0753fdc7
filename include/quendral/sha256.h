/* SHA-256 (FIPS 180-4) over memory and over files.
 *
 * These routines use no part of the storage context: they work whether or
 * not the store is initialised, and none of them writes the last error. */
#ifndef QUENDRAL_SHA256_H
#define QUENDRAL_SHA256_H

#include <stdint.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hashing state. The caller owns it (on its stack or anywhere) and passes it
 * to every call; the routines keep no other state, so separate contexts are
 * independent. The layout is public so that it can live on the stack; the
 * fields are private to the implementation. Between calls they hold: */
typedef struct sha256_ctx {
  uint32_t state[8];   /* intermediate hash value H0..H7 */
  uint64_t bitlen;     /* message bits absorbed so far (8 per byte; padding
                        * included once sha256_final has run) */
  uint8_t buffer[64];  /* the incomplete block: its first buffer_len bytes */
  uint64_t buffer_len; /* bytes held in buffer, 0..63 between calls */
} sha256_ctx;

/* Prepares ctx for a new message. A NULL ctx is ignored. */
REG_EXPORT void sha256_init(sha256_ctx* ctx);

/* Absorbs len bytes at data. len may be 0, and data is then not read (it may
 * be NULL). A call with a NULL ctx or a NULL data pointer changes nothing. */
REG_EXPORT void sha256_update(sha256_ctx* ctx, const void* data, uint64_t len);

/* Writes the 32-byte digest of the message to out_hash. The context is not
 * reset: initialise it again to hash another message. A NULL ctx or out_hash
 * makes the call do nothing. */
REG_EXPORT void sha256_final(sha256_ctx* ctx, uint8_t out_hash[32]);

/* Hashes the whole file at path into out_hash, reading it in one pass in
 * pieces of 65,536 bytes into a buffer on the stack. Returns 0 on
 * success, -1 when path or out_hash is NULL or the file cannot be opened or
 * read (out_hash is then untouched). A file that changes while it is read is
 * hashed as read. */
REG_EXPORT int sha256_file(const char* path, uint8_t out_hash[32]);

/* ---- Extensions ------------------------------------------------------- */

/* A digest reference: "sha256:" and 64 lower-case hex digits (71 bytes),
 * and the buffer that holds one with its NUL, the size of every out_digest
 * of the storage interface. */
#define REG_DIGEST_LENGTH 71
#define REG_DIGEST_SIZE 72

/* Writes the digest reference of hash ("sha256:" and its 64 lower-case hex
 * digits) and a NUL to out_digest (REG_DIGEST_SIZE bytes). A NULL hash or
 * out_digest makes the call do nothing. */
REG_EXPORT void sha256_digest_text(const uint8_t hash[32], char out_digest[REG_DIGEST_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRAL_SHA256_H */
