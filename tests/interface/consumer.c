/* A plain C user of the installed library: it includes the installed
 * headers, links through pkg-config and calls the interface. */
#include <quendral/reg_storage.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns 1 so that a failed check can end main in one statement; when only a comparison failed,
   the library message may be unrelated. */
static int fail(const char* what) {
  fprintf(stderr, "consumer: %s: %s\n", what, reg_storage_last_error());
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (reg_storage_init(argv[1]) != 0) return fail("init");

  uint8_t hash[32];
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, "abc", 3);
  sha256_final(&ctx, hash);
  /* The SHA-256 of "abc" starts with ba and ends with ad, as in the full digest below. */
  if (hash[0] != 0xba || hash[31] != 0xad) return fail("sha256");

  /* 36 characters and the terminator; the digest takes 7 for "sha256:", 64 hex digits and the
     terminator, 72 in all. */
  char uuid[37];
  char digest[72];
  if (reg_blob_start_upload(uuid) != 0) return fail("start upload");
  if (reg_blob_append_chunk(uuid, "abc", 3) != 0) return fail("append");
  const char* abc = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  if (reg_blob_finish_upload(uuid, abc, digest) != 0) return fail("finish upload");
  if (strcmp(digest, abc) != 0 || reg_blob_exists(abc) != 1) return fail("blob");
  if (reg_blob_get_size(abc) != 3) return fail("blob size");

  if (reg_blob_exists("sha256:nothex") != -1) return fail("invalid digest accepted");
  if (strcmp(reg_storage_last_error(), "invalid digest") != 0) return fail("message");

  const char* stats = reg_storage_get_stats_json();
  if (stats == NULL || stats[0] != '{') return fail("stats");

  reg_storage_cleanup();
  /* The same blob gave 1 above, so -1 shows that the store is closed. */
  if (reg_blob_exists(abc) != -1) return fail("cleanup");
  puts("consumer: ok");
  return 0;
}
