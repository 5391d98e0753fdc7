// The process-wide state of the library: the storage root, the ready flag,
// the last error and its kind, the upload-id generator state, the shared
// result buffer and the tag protection rule text, with their capacities.
// This is the bottom of core: it includes nothing of the library but the
// public header, and every other unit may include it. Opening and closing
// the store on a root is the business of core/store_open.cc.
#pragma once

#include <cstddef>
#include <cstdint>

#include <quendral/reg_storage.h>

namespace quendral {

inline constexpr std::size_t kRootCapacity = 3500;
inline constexpr std::size_t kErrorCapacity = 1024;
inline constexpr std::size_t kResultCapacity = REG_RESULT_CAPACITY;
inline constexpr std::size_t kProtectCapacity = 4096;
inline constexpr std::size_t kPathCapacity = 4096;

inline constexpr char kNotInitialized[] = "not initialized - call reg_storage_init first";
inline constexpr char kDefaultMediaType[] = "application/vnd.docker.distribution.manifest.v2+json";

extern char s_root[kRootCapacity];
extern int s_ready;
extern char s_error[kErrorCapacity];
extern reg_error_code s_error_code;
extern std::uint32_t s_seed;
extern char s_result[kResultCapacity];
extern char s_protect[kProtectCapacity];

// Formats the last error message (cut at 1023 bytes) and sets its kind.
// Never fails.
void set_error(reg_error_code kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Empties the last error message; its kind becomes REG_ERROR_NONE.
void clear_error();

// True when the store is open; otherwise writes the not-initialised message.
bool require_ready();

}  // namespace quendral
