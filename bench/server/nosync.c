/* Preloaded into the reference server of bench/server/durability: every
 * sync the process asks for returns at once, so that server writes as the
 * store did before it synced anything, while the one measured beside it
 * syncs. Benchmarks only: nothing installs it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

EXPORTED int fsync(int fd) {
  (void)fd;
  return 0;
}

EXPORTED int fdatasync(int fd) {
  (void)fd;
  return 0;
}

EXPORTED int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  (void)fd;
  (void)offset;
  (void)nbytes;
  (void)flags;
  return 0;
}
