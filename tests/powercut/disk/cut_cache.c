/* An nbdkit plugin that serves a raw image file as a disk with a volatile
 * write cache, for power-cut tests.
 *
 *   nbdkit --filter=exitlast ./powercut_disk.so file=IMAGE mode=drop|subset
 *          seed=N [freeze-at=W] [report=FILE]
 *
 * Every write since the client's last flush stays in memory, in 4096-byte
 * blocks, and reads see it. A flush writes the cached blocks to the image.
 * When the connection ends without a flush (the client was killed), the
 * cache is lost as at a power cut: mode=drop writes none of it; mode=subset
 * writes a random subset of the blocks written since the last flush, in the
 * order they came, as a disk that reorders its write cache may have done
 * before the power went. The choice is made from seed, so a cut can be
 * replayed. With freeze-at, the power goes at the W-th write request
 * instead: the cut is made then, and that request and every later one
 * never completes, so the client sees nothing done after the cut. report
 * names a file that gets one line when the power goes: the flushes and
 * write requests seen, the blocks pending at the cut and the blocks written
 * of them, and when it went ("at close" or "at write"). */
#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define THREAD_MODEL NBDKIT_THREAD_MODEL_SERIALIZE_ALL_REQUESTS
#define BLOCK 4096u

enum cut_mode { CUT_DROP, CUT_SUBSET };

static const char* image_path;
static const char* report_path;
static enum cut_mode mode = CUT_DROP;
static uint64_t seed;
static int image_fd = -1;
static int64_t image_size;
static uint64_t flushes, writes, freeze_at;
static int frozen;

/* The blocks written since the last flush, oldest first; a block written
 * twice is there twice. latest maps a block number to its newest entry. */
struct entry {
  uint64_t block;
  unsigned char* data;
};
static struct entry* log_entries;
static size_t log_len, log_cap;

struct slot {
  uint64_t block; /* block number + 1; 0 marks a free slot */
  size_t entry;
};
static struct slot* latest;
static size_t latest_cap; /* a power of two */
static size_t latest_used;

static size_t slot_of(uint64_t block) {
  uint64_t h = (block + 1) * UINT64_C(0x9e3779b97f4a7c15);
  size_t i = (size_t)(h >> 17) & (latest_cap - 1);
  while (latest[i].block != 0 && latest[i].block != block + 1) i = (i + 1) & (latest_cap - 1);
  return i;
}

static struct entry* newest(uint64_t block) {
  if (latest_used == 0) return NULL;
  size_t i = slot_of(block);
  return latest[i].block == 0 ? NULL : &log_entries[latest[i].entry];
}

static int grow_latest(void) {
  size_t old_cap = latest_cap;
  struct slot* old = latest;
  latest_cap = old_cap ? old_cap * 2 : 4096;
  latest = calloc(latest_cap, sizeof *latest);
  if (latest == NULL) {
    latest = old;
    latest_cap = old_cap;
    return -1;
  }
  for (size_t i = 0; i < old_cap; i++)
    if (old[i].block != 0) latest[slot_of(old[i].block - 1)] = old[i];
  free(old);
  return 0;
}

static int remember(uint64_t block, unsigned char* data) {
  if (log_len == log_cap) {
    size_t cap = log_cap ? log_cap * 2 : 4096;
    struct entry* grown = realloc(log_entries, cap * sizeof *grown);
    if (grown == NULL) return -1;
    log_entries = grown;
    log_cap = cap;
  }
  if ((latest_used + 1) * 2 > latest_cap && grow_latest() != 0) return -1;
  log_entries[log_len] = (struct entry){block, data};
  size_t i = slot_of(block);
  if (latest[i].block == 0) latest_used++;
  latest[i] = (struct slot){block + 1, log_len};
  log_len++;
  return 0;
}

static void forget_all(void) {
  for (size_t i = 0; i < log_len; i++) free(log_entries[i].data);
  log_len = 0;
  if (latest_used) memset(latest, 0, latest_cap * sizeof *latest);
  latest_used = 0;
}

static int write_image(const void* buf, size_t count, uint64_t offset) {
  const char* p = buf;
  while (count > 0) {
    ssize_t n = pwrite(image_fd, p, count, (off_t)offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    count -= (size_t)n;
    offset += (uint64_t)n;
  }
  return 0;
}

static int read_image(void* buf, size_t count, uint64_t offset) {
  char* p = buf;
  while (count > 0) {
    ssize_t n = pread(image_fd, p, count, (off_t)offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      memset(p, 0, count);
      return 0;
    }
    p += n;
    count -= (size_t)n;
    offset += (uint64_t)n;
  }
  return 0;
}

/* The block as the client sees it now: cached, or from the image. */
static int read_block(uint64_t block, unsigned char* out) {
  struct entry* e = newest(block);
  if (e != NULL) {
    memcpy(out, e->data, BLOCK);
    return 0;
  }
  return read_image(out, BLOCK, block * BLOCK);
}

static void power_off(const char* when);

/* After the power went, nothing completes: the request waits until the
 * process is killed. */
static void hang_if_frozen(void) {
  while (frozen) pause();
}

static int cut_config(const char* key, const char* value) {
  if (strcmp(key, "file") == 0) {
    image_path = value;
  } else if (strcmp(key, "report") == 0) {
    report_path = value;
  } else if (strcmp(key, "mode") == 0) {
    if (strcmp(value, "drop") == 0) {
      mode = CUT_DROP;
    } else if (strcmp(value, "subset") == 0) {
      mode = CUT_SUBSET;
    } else {
      nbdkit_error("mode must be drop or subset, not %s", value);
      return -1;
    }
  } else if (strcmp(key, "seed") == 0) {
    if (nbdkit_parse_uint64_t("seed", value, &seed) == -1) return -1;
  } else if (strcmp(key, "freeze-at") == 0) {
    if (nbdkit_parse_uint64_t("freeze-at", value, &freeze_at) == -1) return -1;
  } else {
    nbdkit_error("unknown parameter %s", key);
    return -1;
  }
  return 0;
}

static int cut_config_complete(void) {
  if (image_path == NULL) {
    nbdkit_error("the file parameter is required");
    return -1;
  }
  image_fd = open(image_path, O_RDWR | O_CLOEXEC);
  if (image_fd < 0) {
    nbdkit_error("open %s: %m", image_path);
    return -1;
  }
  off_t end = lseek(image_fd, 0, SEEK_END);
  if (end < 0 || end % BLOCK != 0) {
    nbdkit_error("%s: its size must be a multiple of %u", image_path, BLOCK);
    return -1;
  }
  image_size = end;
  return 0;
}

static void* cut_open(int readonly) {
  (void)readonly;
  static int handle;
  return &handle;
}

static int64_t cut_get_size(void* handle) {
  (void)handle;
  return image_size;
}

static int cut_can_write(void* handle) {
  (void)handle;
  return 1;
}

static int cut_can_flush(void* handle) {
  (void)handle;
  return 1;
}

/* A write with FUA becomes a write and a flush of everything. */
static int cut_can_fua(void* handle) {
  (void)handle;
  return NBDKIT_FUA_EMULATE;
}

static int cut_pread(void* handle, void* buf, uint32_t count, uint64_t offset, uint32_t flags) {
  (void)handle;
  (void)flags;
  hang_if_frozen();
  if (read_image(buf, count, offset) != 0) {
    nbdkit_error("pread: %m");
    return -1;
  }
  if (latest_used == 0) return 0;
  for (uint64_t b = offset / BLOCK; b * BLOCK < offset + count; b++) {
    struct entry* e = newest(b);
    if (e == NULL) continue;
    uint64_t from = b * BLOCK > offset ? b * BLOCK : offset;
    uint64_t to = (b + 1) * BLOCK < offset + count ? (b + 1) * BLOCK : offset + count;
    memcpy((char*)buf + (from - offset), e->data + (from - b * BLOCK), to - from);
  }
  return 0;
}

static int cut_pwrite(void* handle, const void* buf, uint32_t count, uint64_t offset,
                      uint32_t flags) {
  (void)handle;
  (void)flags;
  hang_if_frozen();
  for (uint64_t b = offset / BLOCK; b * BLOCK < offset + count; b++) {
    unsigned char* data = malloc(BLOCK);
    if (data == NULL) {
      nbdkit_set_error(ENOMEM);
      return -1;
    }
    uint64_t from = b * BLOCK > offset ? b * BLOCK : offset;
    uint64_t to = (b + 1) * BLOCK < offset + count ? (b + 1) * BLOCK : offset + count;
    if (to - from < BLOCK && read_block(b, data) != 0) {
      free(data);
      nbdkit_error("pwrite: reading block %" PRIu64 ": %m", b);
      return -1;
    }
    memcpy(data + (from - b * BLOCK), (const char*)buf + (from - offset), to - from);
    if (remember(b, data) != 0) {
      free(data);
      nbdkit_set_error(ENOMEM);
      return -1;
    }
  }
  if (++writes == freeze_at) {
    power_off("write");
    hang_if_frozen();
  }
  return 0;
}

static int cut_flush(void* handle, uint32_t flags) {
  (void)handle;
  (void)flags;
  hang_if_frozen();
  for (size_t i = 0; i < log_len; i++) {
    const struct entry* e = &log_entries[i];
    if (newest(e->block) != e) continue;
    if (write_image(e->data, BLOCK, e->block * BLOCK) != 0) {
      nbdkit_error("flush: %m");
      return -1;
    }
  }
  forget_all();
  flushes++;
  return 0;
}

static uint64_t splitmix64(uint64_t* state) {
  uint64_t z = (*state += UINT64_C(0x9e3779b97f4a7c15));
  z = (z ^ (z >> 30)) * UINT64_C(0xbf58476d1ce4e5b9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94d049bb133111eb);
  return z ^ (z >> 31);
}

/* The power goes: the cache is lost but for what the mode keeps. */
static void power_off(const char* when) {
  size_t pending = log_len, kept = 0;
  if (mode == CUT_SUBSET) {
    uint64_t state = seed;
    for (size_t i = 0; i < log_len; i++) {
      if ((splitmix64(&state) & 1) == 0) continue;
      if (write_image(log_entries[i].data, BLOCK, log_entries[i].block * BLOCK) != 0) {
        nbdkit_error("writing a kept block: %m");
        break;
      }
      kept++;
    }
  }
  forget_all();
  frozen = 1;
  if (report_path != NULL) {
    FILE* f = fopen(report_path, "w");
    if (f != NULL) {
      fprintf(f, "flushes %" PRIu64 " writes %" PRIu64 " pending %zu kept %zu at %s\n", flushes,
              writes, pending, kept, when);
      fclose(f);
    }
  }
}

/* The connection ends: the client is gone, and with it the power. */
static void cut_close(void* handle) {
  (void)handle;
  if (!frozen) power_off("close");
}

static void cut_unload(void) {
  forget_all();
  free(log_entries);
  free(latest);
  if (image_fd >= 0) close(image_fd);
}

static struct nbdkit_plugin plugin = {
    .name = "powercut",
    .longname = "disk with a volatile write cache lost at disconnection",
    .config = cut_config,
    .config_complete = cut_config_complete,
    .config_help = "file=IMAGE mode=drop|subset seed=N [freeze-at=W] [report=FILE]",
    .open = cut_open,
    .get_size = cut_get_size,
    .can_write = cut_can_write,
    .can_flush = cut_can_flush,
    .can_fua = cut_can_fua,
    .pread = cut_pread,
    .pwrite = cut_pwrite,
    .flush = cut_flush,
    .close = cut_close,
    .unload = cut_unload,
};

NBDKIT_REGISTER_PLUGIN(plugin)
