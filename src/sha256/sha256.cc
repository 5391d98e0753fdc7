// SHA-256 over memory and files: buffering, padding and the digest.
//
// Whole blocks of the caller's data are compressed where they lie; only a
// partial block is copied into ctx->buffer. Between calls the context holds
// exactly what the header describes: bitlen counts every byte absorbed, and
// the buffer holds the buffer_len bytes of the incomplete block.
#include <quendral/sha256.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "sha256/dispatch.h"

namespace {

using quendral::kSha256BlockSize;

// Initial hash value H(0) of FIPS 180-4, section 5.3.3.
constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// The length field that ends the padded message.
constexpr std::size_t kLengthOffset = kSha256BlockSize - 8;

constexpr std::size_t kFileChunk = 65536;

void store_be32(std::uint8_t* out, std::uint32_t v) noexcept {
  for (int i = 3; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
}

void store_be64(std::uint8_t* out, std::uint64_t v) noexcept {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
}

std::span<std::uint32_t, 8> state_of(sha256_ctx* ctx) noexcept { return std::span(ctx->state); }

void absorb(sha256_ctx* ctx, std::span<const std::uint8_t> data) noexcept {
  const quendral::sha256_compress_fn compress = quendral::sha256_compressor();
  ctx->bitlen += static_cast<std::uint64_t>(data.size()) * 8;

  if (ctx->buffer_len > 0) {
    const std::size_t room = kSha256BlockSize - ctx->buffer_len;
    const std::size_t take = std::min(room, data.size());
    std::memcpy(ctx->buffer + ctx->buffer_len, data.data(), take);
    ctx->buffer_len += take;
    data = data.subspan(take);
    if (ctx->buffer_len < kSha256BlockSize) return;
    compress(state_of(ctx), std::span(ctx->buffer));
    ctx->buffer_len = 0;
  }

  const std::size_t whole = data.size() - data.size() % kSha256BlockSize;
  compress(state_of(ctx), data.first(whole));
  data = data.subspan(whole);

  std::memcpy(ctx->buffer, data.data(), data.size());
  ctx->buffer_len = data.size();
}

struct file_closer {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

void hash_init(sha256_ctx* ctx) noexcept {
  if (ctx == nullptr) return;
  std::copy(kInitialHash.begin(), kInitialHash.end(), ctx->state);
  ctx->bitlen = 0;
  ctx->buffer_len = 0;
}

void hash_update(sha256_ctx* ctx, const void* data, std::uint64_t len) noexcept {
  if (ctx == nullptr || data == nullptr || len == 0) return;
  absorb(ctx, std::span(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len)));
}

void hash_final(sha256_ctx* ctx, std::uint8_t out_hash[32]) noexcept {
  if (ctx == nullptr || out_hash == nullptr) return;
  const quendral::sha256_compress_fn compress = quendral::sha256_compressor();
  const std::uint64_t message_bits = ctx->bitlen;

  // Padding: 0x80, zeros up to the length field (running into a second block
  // when fewer than 9 bytes are left), then the message length in bits.
  std::size_t used = ctx->buffer_len;
  std::uint64_t padding = kSha256BlockSize - used;
  ctx->buffer[used++] = 0x80;
  if (used > kLengthOffset) {
    std::memset(ctx->buffer + used, 0, kSha256BlockSize - used);
    compress(state_of(ctx), std::span(ctx->buffer));
    used = 0;
    padding += kSha256BlockSize;
  }
  std::memset(ctx->buffer + used, 0, kLengthOffset - used);
  store_be64(ctx->buffer + kLengthOffset, message_bits);
  compress(state_of(ctx), std::span(ctx->buffer));
  ctx->bitlen = message_bits + padding * 8;
  ctx->buffer_len = 0;

  for (std::size_t i = 0; i < 8; ++i) store_be32(out_hash + 4 * i, ctx->state[i]);
}

int hash_file(const char* path, std::uint8_t out_hash[32]) noexcept {
  if (path == nullptr || out_hash == nullptr) return -1;
  const file_ptr file(std::fopen(path, "rb"));
  if (!file) return -1;
  // Reads go straight into the chunk below; a stream buffer would only add a copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  sha256_ctx ctx;
  hash_init(&ctx);
  std::array<std::uint8_t, kFileChunk> chunk;
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
    absorb(&ctx, std::span(chunk).first(got));
  }
  if (std::ferror(file.get()) != 0) return -1;
  hash_final(&ctx, out_hash);
  return 0;
}

}  // namespace

REG_EXPORT void sha256_init(sha256_ctx* ctx) { hash_init(ctx); }

REG_EXPORT void sha256_update(sha256_ctx* ctx, const void* data, uint64_t len) {
  hash_update(ctx, data, len);
}

REG_EXPORT void sha256_final(sha256_ctx* ctx, uint8_t out_hash[32]) { hash_final(ctx, out_hash); }

REG_EXPORT int sha256_file(const char* path, uint8_t out_hash[32]) {
  return hash_file(path, out_hash);
}
