// SHA-256 through the exported routines, run once with the portable block
// function forced and once with the SHA extensions (skipped on CPUs without
// them). OpenSSL's EVP digest is the reference for inputs beyond the FIPS
// 180-4 vectors.
#include <quendral/sha256.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sha256/dispatch.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using digest = std::array<std::uint8_t, 32>;

std::string hex(const digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bytes text_bytes(std::string_view s) { return bytes(s.begin(), s.end()); }

bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
  bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

digest reference_digest(std::span<const std::uint8_t> data) {
  digest out{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
  return out;
}

digest finish(sha256_ctx& ctx) {
  digest out{};
  sha256_final(&ctx, out.data());
  return out;
}

digest hash_in_one_call(std::span<const std::uint8_t> data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.data(), data.size());
  return finish(ctx);
}

// Absorbs data in consecutive pieces of the given sizes, then the rest.
digest hash_in_pieces(std::span<const std::uint8_t> data, std::span<const std::size_t> sizes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    sha256_update(&ctx, data.data() + at, n);
    at += n;
  }
  sha256_update(&ctx, data.data() + at, data.size() - at);
  return finish(ctx);
}

digest hash_byte_by_byte(std::span<const std::uint8_t> data) {
  return hash_in_pieces(data, std::vector<std::size_t>(data.size(), 1));
}

// A fresh directory under the system's temporary directory, removed with its
// contents at the end of the test.
class scratch_dir {
 public:
  scratch_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quendral-sha256-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  std::string write(const std::string& name, std::span<const std::uint8_t> content) const {
    const std::string path = (path_ / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class variant { portable, shani };

void PrintTo(variant v, std::ostream* os) { *os << (v == variant::portable ? "portable" : "SHA extensions"); }

class Sha256 : public ::testing::TestWithParam<variant> {
 protected:
  void SetUp() override {
    if (GetParam() == variant::shani && !quendral::sha256_has_shani()) {
      GTEST_SKIP() << "this CPU has no SHA extensions";
    }
    quendral::sha256_force_portable(GetParam() == variant::portable);
  }
  void TearDown() override { quendral::sha256_force_portable(false); }
};

TEST_P(Sha256, MatchesTheFipsVectors) {
  struct vector_case {
    std::string_view name;
    bytes message;
    std::string_view digest_hex;
  };
  const vector_case cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", text_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       text_bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                  "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"million a", bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(hash_in_one_call(c.message)), c.digest_hex);
    EXPECT_EQ(hex(hash_byte_by_byte(c.message)), c.digest_hex);
  }
}

// Every length up to three blocks and a bit, so each way the padding can
// fall (55 bytes: one final block; 56 to 64: two) is met several times.
TEST_P(Sha256, EveryShortLengthMatchesTheReference) {
  std::mt19937_64 rng(1);
  const bytes data = random_bytes(rng, 200);
  for (std::size_t len = 0; len <= data.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    const auto message = std::span(data).first(len);
    const digest expected = reference_digest(message);
    EXPECT_EQ(hex(hash_in_one_call(message)), hex(expected));
    EXPECT_EQ(hex(hash_byte_by_byte(message)), hex(expected));
  }
}

TEST_P(Sha256, SplitsAnywhereGiveTheOneCallDigest) {
  std::mt19937_64 rng(2);
  const bytes data = random_bytes(rng, 3 * 64 + 5);
  const digest expected = hash_in_one_call(data);
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::size_t two[] = {cut};
    EXPECT_EQ(hex(hash_in_pieces(data, two)), hex(expected));
    // A second cut one block later, so the middle piece straddles a boundary
    // whenever the first one does not end on it.
    if (cut + 64 <= data.size()) {
      const std::size_t three[] = {cut, 64};
      EXPECT_EQ(hex(hash_in_pieces(data, three)), hex(expected));
    }
  }
}

// Whole blocks may be compressed from the caller's memory, but between calls
// the context must look as if every byte had gone through the buffer.
TEST_P(Sha256, ContextStateMatchesByteWiseAbsorption) {
  std::mt19937_64 rng(3);
  const bytes data = random_bytes(rng, 1024);
  const std::size_t pieces[] = {1, 62, 1, 64, 65, 127, 0, 3, 200, 64, 128, 63, 1};
  sha256_ctx ctx, bytewise;
  sha256_init(&ctx);
  sha256_init(&bytewise);
  std::size_t total = 0;
  for (std::size_t n : pieces) {
    sha256_update(&ctx, data.data() + total, n);
    for (std::size_t i = 0; i < n; ++i) sha256_update(&bytewise, data.data() + total + i, 1);
    total += n;
    SCOPED_TRACE("after " + std::to_string(total) + " bytes");
    ASSERT_EQ(ctx.bitlen, total * 8);
    ASSERT_EQ(ctx.buffer_len, total % 64);
    EXPECT_EQ(0, std::memcmp(ctx.state, bytewise.state, sizeof ctx.state));
    EXPECT_EQ(0, std::memcmp(ctx.buffer, data.data() + total - ctx.buffer_len, ctx.buffer_len));
  }
  EXPECT_EQ(hex(finish(ctx)), hex(reference_digest(std::span(data).first(total))));
}

TEST_P(Sha256, EmptyAndNullUpdatesChangeNothing) {
  const bytes data = text_bytes("partial block");
  // Zeroed first: the whole context is compared below, and the buffer
  // bytes past the partial block are never written.
  sha256_ctx ctx{};
  sha256_init(&ctx);
  sha256_update(&ctx, data.data(), data.size());
  const sha256_ctx before = ctx;

  sha256_update(&ctx, nullptr, 0);
  sha256_update(&ctx, data.data(), 0);
  sha256_update(&ctx, nullptr, 5);
  EXPECT_EQ(0, std::memcmp(&ctx, &before, sizeof ctx));
  EXPECT_EQ(hex(finish(ctx)), hex(reference_digest(data)));

  // A null context is ignored rather than dereferenced.
  digest out{};
  sha256_init(nullptr);
  sha256_update(nullptr, data.data(), data.size());
  sha256_final(nullptr, out.data());
  EXPECT_EQ(out, digest{});
}

TEST_P(Sha256, FileDigestEqualsTheDigestOfItsBytes) {
  std::mt19937_64 rng(4);
  const scratch_dir dir;
  // Around the 65,536-byte read size: below, on, just past, several reads.
  for (std::size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 1000}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const bytes content = random_bytes(rng, size);
    const std::string path = dir.write("f" + std::to_string(size), content);
    digest out{};
    ASSERT_EQ(sha256_file(path.c_str(), out.data()), 0);
    EXPECT_EQ(hex(out), hex(hash_in_one_call(content)));
    EXPECT_EQ(hex(out), hex(reference_digest(content)));
  }
}

TEST_P(Sha256, FileThatCannotBeReadLeavesTheOutputUntouched) {
  const scratch_dir dir;
  const std::string missing = (dir.path() / "missing").string();
  // A directory opens as a stream on Linux, but reading it fails.
  const std::string directory = dir.path().string();
  digest untouched;
  untouched.fill(0xaa);
  for (const char* path : {missing.c_str(), directory.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(path ? path : "null path");
    digest out = untouched;
    EXPECT_EQ(sha256_file(path, out.data()), -1);
    EXPECT_EQ(out, untouched);
  }
}

// Random messages of random lengths, absorbed in random pieces.
TEST_P(Sha256, RandomMessagesMatchOpenSsl) {
  const std::uint64_t seed = 0x5eed5a256;
  std::mt19937_64 rng(seed);
  std::vector<std::size_t> lengths;
  for (int i = 0; i < 400; ++i) lengths.push_back(rng() % (4 * 64 + 64));
  for (int i = 0; i < 4; ++i) lengths.push_back(1 + rng() % (3 << 20));

  for (std::size_t k = 0; k < lengths.size(); ++k) {
    const bytes data = random_bytes(rng, lengths[k]);
    std::vector<std::size_t> pieces;
    for (std::size_t left = data.size(); left > 0;) {
      // Mostly short pieces, sometimes a run of whole blocks and more.
      const std::size_t cap = rng() % 4 == 0 ? 70000 : 130;
      const std::size_t n = std::min<std::size_t>(left, rng() % cap);
      pieces.push_back(n);
      left -= n;
    }
    SCOPED_TRACE("case " + std::to_string(k) + ", length " + std::to_string(data.size()) + ", " +
                 std::to_string(pieces.size()) + " pieces, seed " + std::to_string(seed));
    ASSERT_EQ(hex(hash_in_pieces(data, pieces)), hex(reference_digest(data)));
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, Sha256, ::testing::Values(variant::portable, variant::shani),
                         [](const ::testing::TestParamInfo<variant>& info) {
                           return info.param == variant::portable ? "Portable" : "ShaNi";
                         });

}  // namespace

namespace {

TEST(Sha256DigestText, SpellsTheDigestReference) {
  std::uint8_t hash[32];
  std::memset(hash, 0x0f, sizeof hash);
  hash[0] = 0xab;
  hash[1] = 0x01;
  char text[REG_DIGEST_SIZE];
  std::memset(text, 'x', sizeof text);
  sha256_digest_text(hash, text);
  std::string expected = "sha256:ab01";
  for (int i = 2; i < 32; ++i) expected += "0f";
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(std::strlen(text), static_cast<std::size_t>(REG_DIGEST_LENGTH));
  sha256_digest_text(nullptr, text);  // nothing happens
  sha256_digest_text(hash, nullptr);
  EXPECT_EQ(text[0], 's');
}

}  // namespace
