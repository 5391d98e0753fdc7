// Upload ids: 16 random bytes written as 36 characters in the 8-4-4-4-12
// form, each byte low digit first. The bytes come from the kernel's random
// source; the xorshift generator over s_seed serves only when that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quendral {

inline constexpr std::size_t kUploadIdBytes = 16;
inline constexpr std::size_t kUploadIdLength = 36;

using upload_id_bytes = std::span<std::uint8_t, kUploadIdBytes>;

// Fills the bytes of a new id; false when no random bytes could be had.
using random_source = bool (*)(upload_id_bytes out);

// getrandom(2).
bool kernel_random(upload_id_bytes out);

// Writes the 36 characters of the id for bytes and a NUL into out.
void format_upload_id(std::span<const std::uint8_t, kUploadIdBytes> bytes, char* out);

// Draws an id from the xorshift state s_seed into out (37 bytes) and stores
// the advanced state back.
void xorshift_upload_id(char* out);

// Draws a new id into out (37 bytes) from source, or from the xorshift
// generator when source fails.
void draw_upload_id(char* out, random_source source = kernel_random);

}  // namespace quendral
