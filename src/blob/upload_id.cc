/*
 * Makes the text of new upload ids. draw_upload_id has the source fill a byte array, which
 * format_upload_id spells out; when the source fails, xorshift_upload_id makes its own bytes
 * instead and moves s_seed on.
 */
#include "blob/upload_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "core/context.h"
#include "core/digest_text.h"

namespace quendral {

namespace {

// Stands in for a zero xorshift state, which would stay zero for ever.
constexpr std::uint32_t kZeroStateReplacement = 0x9e3779b9u;

// Each dash follows a group and counts as a position itself: 8, then 8+1+4 = 13, 18 and 23.
bool dash_at(std::size_t pos) { return pos == 8 || pos == 13 || pos == 18 || pos == 23; }

}  // namespace

bool kernel_random(upload_id_bytes out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may deliver fewer bytes than asked for, so the next call continues behind those
    // already filled.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void format_upload_id(std::span<const std::uint8_t, kUploadIdBytes> bytes, char* out) {
  std::size_t half = 0;
  for (std::size_t pos = 0; pos < kUploadIdLength; ++pos) {
    if (dash_at(pos)) {
      out[pos] = '-';
      continue;
    }
    std::uint8_t byte = bytes[half / 2];
    // An even half takes the low four bits, so the byte 0x1f is written as "f1".
    out[pos] = kHexDigits[half % 2 == 0 ? byte & 0x0f : byte >> 4];
    ++half;
  }
  out[kUploadIdLength] = '\0';
}

void xorshift_upload_id(char* out) {
  std::array<std::uint8_t, kUploadIdBytes> bytes;
  std::uint32_t x = s_seed;
  for (std::uint8_t& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  format_upload_id(bytes, out);
  s_seed = x == 0 ? kZeroStateReplacement : x;
}

void draw_upload_id(char* out, random_source source) {
  std::array<std::uint8_t, kUploadIdBytes> bytes;
  if (source(bytes)) {
    format_upload_id(bytes, out);
  } else {
    xorshift_upload_id(out);
  }
}

}  // namespace quendral
