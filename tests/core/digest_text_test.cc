/*
 * Checks the conversions between a digest's 32 bytes, its 64 hex digits and its "sha256:"
 * spelling, and the functions that read that spelling back from a tag link. Output buffers are
 * filled with '#' where the end of the write matters, so a byte written past the NUL shows.
 * Malformed text has to be refused by parser and predicate alike.
 */
#include "core/digest_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quendral;

const std::string kHex = "ab23456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDigest = "sha256:" + kHex;

TEST(DigestText, BinToHex) {
  struct hex_case {
    std::vector<std::uint8_t> bytes;
    std::string hex;
  };
  std::vector<std::uint8_t> counting(32);
  // Runs 07, 0f, 17 up to 31 * 8 + 7 = 255, so every byte differs and a swapped or skipped one
  // shows in the text.
  for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i * 8 + 7);
  std::vector<std::uint8_t> ab01(32, 0);
  ab01[0] = 0xab;
  ab01[1] = 0x01;
  const std::vector<hex_case> cases = {
      {std::vector<std::uint8_t>(32, 0x0f),
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "0f";
         return s;
       }()},
      {std::vector<std::uint8_t>(32, 0xf0),
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "f0";
         return s;
       }()},
      {ab01, "ab01" + std::string(60, '0')},
      {counting, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff"},
  };
  for (const hex_case& c : cases) {
    char out[70];
    std::memset(out, '#', sizeof out);
    bin_to_hex(c.bytes.data(), out);
    EXPECT_EQ(std::string(out), c.hex);
    // The 64 digits fill out[0] to out[63] and the NUL out[64], so 65 is the first index that must
    // stay untouched.
    EXPECT_EQ(out[65], '#') << "nothing written past the NUL";
  }
}

TEST(DigestText, HexRoundTripsThroughBytes) {
  digest_bytes bytes;
  ASSERT_TRUE(parse_hex64(kHex, bytes));
  EXPECT_EQ(bytes[0], 0xab);
  EXPECT_EQ(bytes[31], 0xef);
  char back[kHexBufferSize];
  bin_to_hex(bytes.data(), back);
  EXPECT_EQ(std::string(back), kHex);
  // In turn: 63 digits, 65 digits, upper case, a letter beyond f, and nothing at all.
  for (const std::string& refused :
       {kHex.substr(1), kHex + "0", "AB" + kHex.substr(2), "g" + kHex.substr(1), std::string()}) {
    EXPECT_FALSE(parse_hex64(refused, bytes)) << refused;
    EXPECT_FALSE(is_hex64(refused)) << refused;
  }
  EXPECT_TRUE(is_hex64(kHex));
}

TEST(DigestText, SpellsTheDigestReference) {
  // Seven characters of "sha256:" and 64 digits make 71; only the buffer counts a NUL. A link has
  // the same length because it ends without a newline.
  static_assert(kDigestLength == 71 && kLinkLength == 71 && kDigestBufferSize == 72);
  EXPECT_EQ(std::string(link_text(kHex).view()), kDigest);
  char out[kDigestBufferSize + 8];
  std::memset(out, '#', sizeof out);
  write_digest(kHex, out);
  EXPECT_EQ(std::string(out), kDigest);
  EXPECT_EQ(out[kDigestBufferSize], '#') << "nothing written past the NUL";
  EXPECT_EQ(digest_hex(kDigest), kHex);
  char hex[kHexBufferSize];
  sha256_hex("abc", hex);
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// What each reader of a link finds in it: exactly a link, the manifest it
// points at, and the digits it names when only its first 71 bytes count.
TEST(DigestText, ReadsLinks) {
  // Well formed but for another digest, which separates a valid link from one that points at kHex.
  const std::string other = std::string(kHex).replace(0, 2, "cd");
  struct {
    std::string content;
    bool valid;
    bool points_at;  // at kHex
    std::optional<std::string> named;
  } cases[] = {
      {kDigest, true, true, kHex},
      {kDigest + "\n", false, true, kHex},
      {kDigest + "trailing bytes", false, true, kHex},
      {"sha256:" + other, true, false, other},
      {kDigest.substr(0, 70), false, false, std::nullopt},
      {"SHA256:" + kHex, false, false, std::nullopt},
      {"sha512:" + kHex, false, false, std::nullopt},
      {"sha256:" + std::string(kHex).replace(5, 1, "A"), false, false, std::nullopt},
      {"sha256:" + std::string(kHex).replace(5, 1, std::string(1, '\0')), false, false,
       std::nullopt},
      {kHex, false, false, std::nullopt},
      {"", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Only link_valid looks at the total length: kDigest with a newline is 72 bytes and fails
    // here, while the other two readers still accept its first 71.
    EXPECT_EQ(link_valid(c.content), c.valid);
    EXPECT_EQ(link_points_at(c.content, kHex), c.points_at);
    std::optional<std::string_view> named = link_hex(c.content);
    // link_hex yields a view, so the digits are copied into an optional string, which lets a
    // missing result compare equal to nullopt.
    EXPECT_EQ(named ? std::optional<std::string>(std::string(*named)) : std::nullopt, c.named);
  }
}

}  // namespace
