// Checks of every identifier that becomes part of a path: digest
// references, bare digests, upload ids and repository names. The checks are
// byte-exact and never write the last error.
#pragma once

#include <cstdint>
#include <string_view>

namespace quendral {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// "sha256:" followed by 64 lower-case hex digits.
int digest_valid(const char* digest);
// 64 lower-case hex digits.
int hex64_valid(const char* hex);
// 8-4-4-4-12 lower-case hex digits.
int uuid_valid(const char* upload_uuid);
// 1 to 255 bytes of [A-Za-z0-9._/\-], no "..", and no empty, "." or
// "_manifests" component.
int repo_name_valid(const char* repo_name);
// 1 when digest is a digest reference whose 64 digits equal hex.
int digest_hex_eq(const char* digest, const char* hex);
// Writes the 64 hex digits of 32 bytes and a NUL (65 bytes).
void bin_to_hex(const std::uint8_t* bytes, char* out_hex);
// Writes the 64 hex digits of the SHA-256 of bytes and a NUL (65 bytes).
void sha256_hex(std::string_view bytes, char* out_hex);

bool is_hex_digit(char c);

}  // namespace quendral
