// Checks of every identifier that becomes part of a path: digest
// references, bare digests, upload ids and repository names. The checks are
// byte-exact and never write the last error.
#pragma once

namespace quendral {

// "sha256:" followed by 64 lower-case hex digits.
bool digest_valid(const char* digest);
// 64 lower-case hex digits.
bool hex64_valid(const char* hex);
// 8-4-4-4-12 lower-case hex digits.
bool uuid_valid(const char* upload_uuid);
// 1 to 255 bytes of [A-Za-z0-9._/\-], no "..", and no empty, "." or
// "_manifests" component.
bool repo_name_valid(const char* repo_name);
// True when digest is a digest reference whose 64 digits equal hex.
bool digest_hex_eq(const char* digest, const char* hex);

}  // namespace quendral
