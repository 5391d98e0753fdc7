/*
 * Keeps one 32-byte key per process and derives from it the tag that ties an upload id to a
 * repository and a user. prepare_upload_binding fills the key from the store's file, or makes a
 * random one and publishes it; upload_tag and upload_tag_matches then only read it, so preparation
 * has to come first. Nothing is recorded per session: a tag is checked by computing it again from
 * the same three parts and the key.
 */
#include "upload_binding.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quendral/sha256.h>

#include <cerrno>
#include <cstring>

#include "htpasswd.h"
#include "text_file.h"

namespace quendral::server {

namespace {

using key_bytes = std::array<std::uint8_t, 32>;

// Forked workers inherit the key as it stands at the fork; were each to prepare its own on a
// read-only store, one worker would refuse another's tags.
key_bytes& session_key() {
  static key_bytes key{};
  return key;
}

constexpr char kHex[] = "0123456789abcdef";

std::string to_hex(const std::uint8_t* data, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Takes exactly 64 lower-case digits; out may be partly overwritten when the result is false.
bool from_hex(std::string_view text, key_bytes& out) {
  if (text.size() != out.size() * 2) return false;
  auto digit = [](char c) {
    const char* p = std::strchr(kHex, c);
    // strchr also finds the string's terminator, so a NUL would otherwise count as a digit of
    // value 16.
    return c != '\0' && p != nullptr ? static_cast<int>(p - kHex) : -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

void random_key(key_bytes& key) {
  std::size_t got = 0;
  // A call may fill only part of the key or be interrupted, so the loop carries on from the bytes
  // it has.
  while (got < key.size()) {
    ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}

bool write_synced(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
         ::fsync(fd) == 0;
}

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Makes the key file whole under a name of its own, then links it to the
// key's name: of servers starting at once on one store, the first link
// wins and the others read its key. 0, or the errno of the failure.
int publish_key(const std::string& dir, const std::string& path, const key_bytes& key) {
  std::string temporary = path + ".new." + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = write_synced(fd, to_hex(key.data(), key.size()) + "\n") ? 0 : errno;
  ::close(fd);
  // link fails with EEXIST where rename would replace a key that other servers already use.
  if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temporary.c_str());
  if (error == 0) sync_dir(dir);
  return error;
}

bool read_key(const std::string& path, key_bytes& key) {
  std::string text;
  if (!read_whole_file(path, text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return from_hex(text, key);
}

// HMAC-SHA256 of the session's parts, each with its length first.
std::string tag_of(std::string_view id, std::string_view repo, std::string_view user) {
  const key_bytes& key = session_key();
  std::uint8_t pad[64];
  auto digest_with = [&](std::uint8_t fill, const void* data, std::size_t n, std::uint8_t* out,
                         bool parts) {
    for (std::size_t i = 0; i < sizeof pad; ++i)
      pad[i] = static_cast<std::uint8_t>((i < key.size() ? key[i] : 0) ^ fill);
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, pad, sizeof pad);
    if (parts) {
      // The lengths keep the boundaries apart: "ab", "c" and "a", "bc" join to the same bytes, but
      // are hashed with lengths 2, 1 and 1, 2.
      for (std::string_view part : {id, repo, user}) {
        std::uint64_t size = part.size();
        sha256_update(&ctx, &size, sizeof size);
        sha256_update(&ctx, part.data(), part.size());
      }
    } else {
      sha256_update(&ctx, data, n);
    }
    sha256_final(&ctx, out);
  };
  std::uint8_t inner[32], outer[32];
  digest_with(0x36, nullptr, 0, inner, true);
  digest_with(0x5c, inner, sizeof inner, outer, false);
  return to_hex(outer, 16);
}

}  // namespace

std::string prepare_upload_binding(const std::string& root) {
  key_bytes& key = session_key();
  std::string dir = root + "/_server";
  std::string path = dir + "/upload-session.key";
  if (read_key(path, key)) return {};
  ::mkdir(root.c_str(), 0755);
  ::mkdir(dir.c_str(), 0700);
  random_key(key);
  int error = publish_key(dir, path, key);
  if (error == 0) return {};
  // Another server's key came first and replaces the random one made here; a key file that exists
  // but does not parse fails this second read too and is reported, not overwritten.
  if (error == EEXIST && read_key(path, key)) return {};
  if (error == EROFS) return {};  // nothing can be uploaded there anyway
  return "cannot keep the upload session key " + path + ": " + std::strerror(error);
}

std::string upload_tag(std::string_view id, std::string_view repo, std::string_view user) {
  return tag_of(id, repo, user);
}

bool upload_tag_matches(std::string_view tag, std::string_view id, std::string_view repo,
                        std::string_view user) {
  return equal_constant_time(tag, tag_of(id, repo, user));
}

}  // namespace quendral::server
