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
 * to every call. The layout is public so that it can live on the stack; the
 * fields are private to the implementation. */
typedef struct sha256_ctx {
  uint32_t state[8];   /* intermediate hash value H0..H7 */
  uint64_t bitlen;     /* message bits absorbed so far */
  uint8_t buffer[64];  /* the block being filled */
  uint64_t buffer_len; /* bytes held in buffer, 0..63 between calls */
} sha256_ctx;

/* Prepares ctx for a new message. */
REG_EXPORT void sha256_init(sha256_ctx* ctx);

/* Absorbs len bytes at data. len may be 0, and data is then not read (it may
 * be NULL). */
REG_EXPORT void sha256_update(sha256_ctx* ctx, const void* data, uint64_t len);

/* Writes the 32-byte digest of the message to out_hash. The context is not
 * reset: initialise it again to hash another message. */
REG_EXPORT void sha256_final(sha256_ctx* ctx, uint8_t out_hash[32]);

/* Hashes the whole file at path into out_hash. Returns 0 on success, -1 when
 * the file cannot be opened or read (out_hash is then untouched). */
REG_EXPORT int sha256_file(const char* path, uint8_t out_hash[32]);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRAL_SHA256_H */
