/*
 * Checks the validators for digests, hex strings, uuids and repository names against tables of
 * accepted and refused strings, and the digest comparison against pairs with an expected result.
 * Many refused forms are a valid one cut, lengthened or upper-cased, so that they miss by a single
 * property. One loop serves the four validators that take one string; the two-argument comparison
 * has its own test.
 */
#include "core/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quendral::digest_hex_eq;
using quendral::digest_valid;
using quendral::hex64_valid;
using quendral::repo_name_valid;
using quendral::uuid_valid;

// Has to stay 64 lower-case hex digits, and defined before kDigest, which is built from it during
// initialisation.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDigest = "sha256:" + kHex;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A repository name of n bytes made of "a/a/a...", ending in a letter.
std::string components_of_length(std::size_t n) {
  std::string s;
  while (s.size() < n) s += s.size() % 2 == 0 ? 'a' : '/';
  // An even n leaves the loop on a slash: for 256 the tail "a/" becomes "ab", so length is the
  // only ground for refusal. An odd n such as 255 already ends in 'a'. n must be at least 1, as
  // back() needs a non-empty string.
  if (s.back() == '/') s.back() = 'b';
  return s;
}

struct check {
  const char* name;
  bool (*fn)(const char*);
};

struct check_cases {
  check fn;
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

std::vector<check_cases> all_cases() {
  std::string moved_dash = "00000000-0000-0000-0000-000000000000";
  // Puts the first dash at index 9 instead of 8 while the length of 36 and the four dashes stay
  // right, so the dash positions themselves must be checked.
  std::swap(moved_dash[8], moved_dash[9]);
  return {
      {{"digest_valid", digest_valid},
       {kDigest, "sha256:" + std::string(64, '0'), "sha256:" + std::string(64, 'f')},
       {"", "sha256:", "sha256:" + upper(kHex), "sha256:" + kHex.substr(0, 63) + "A",
        "sha256:" + kHex.substr(0, 63), kDigest + "0", kDigest + "\n", "SHA256:" + kHex,
        "sha512:" + kHex, "sha25:" + kHex, " " + kDigest, kHex,
        "sha256:" + kHex.substr(0, 63) + "g"}},
      {{"hex64_valid", hex64_valid},
       {kHex, std::string(64, '9')},
       {"", kHex + "0", kHex + "\n", kHex.substr(0, 63), upper(kHex), "sha256:" + kHex.substr(7),
        kHex.substr(0, 63) + "-"}},
      {{"uuid_valid", uuid_valid},
       {"00000000-0000-0000-0000-000000000000", "0123abcd-ef01-2345-6789-abcdef012345",
        "ffffffff-ffff-ffff-ffff-ffffffffffff"},
       {"", upper("0123abcd-ef01-2345-6789-abcdef012345"), "0123abcdef0123456789abcdef012345",
        moved_dash, "0123abcd-ef01-2345-6789-abcdef0123456", "0123abcd-ef01-2345-6789-abcdef01234",
        "0123abcd-ef01-2345-6789-abcdef01234g", "0123abcd_ef01_2345_6789_abcdef012345",
        "0123abcd-ef01-2345-6789-abcdef012345\n"}},
      {{"repo_name_valid", repo_name_valid},
       {"x", "library/app", "Library/App", "a/b/c", "a_b-c.d", "a\\b", "\\", ".a", "a.", "a.b",
        "a/.b/c", "_manifestsx", "x/_manifest", "x/manifests", "_", "-", components_of_length(255),
        std::string(255, 'z')},
       {"", std::string(256, 'z'), components_of_length(256), "a/../b", "a..b", "..", "a/..", "a b",
        "a@b", "a:b", "a\tb", "a\nb", "a%b", "a+b", "\x80", "caf\xc3\xa9", "a\x7f",
        // Components that alias another path.
        "/", "/x", "x/", "x//y", ".", "./a", "a/.", "a/./b", "_manifests", "a/_manifests",
        "a/_manifests/b", "_manifests/a"}},
  };
}

TEST(Validate, AcceptedAndRefusedForms) {
  for (const check_cases& c : all_cases()) {
    for (const std::string& s : c.accepted)
      EXPECT_TRUE(c.fn.fn(s.c_str())) << c.fn.name << " accepts \"" << s << '"';
    for (const std::string& s : c.refused)
      EXPECT_FALSE(c.fn.fn(s.c_str())) << c.fn.name << " refuses \"" << s << '"';
    // The tables hold std::string, which cannot be built from a null pointer, so NULL is tried
    // apart.
    EXPECT_FALSE(c.fn.fn(nullptr)) << c.fn.name << " refuses NULL";
  }
}

TEST(Validate, DigestHexEq) {
  struct eq_case {
    const char* digest;
    std::string hex;
    bool expected;
  };
  // Named, not a temporary, because the table keeps only a pointer into it.
  const std::string upper_digest = "sha256:" + upper(kHex);
  const std::vector<eq_case> cases = {
      {kDigest.c_str(), kHex, true},
      {kDigest.c_str(), upper(kHex), false},
      {upper_digest.c_str(), upper(kHex), false},
      {kDigest.c_str(), kHex + "0", false},
      {kDigest.c_str(), kHex.substr(0, 63), false},
      {kDigest.c_str(), std::string(64, '0'), false},
      {kDigest.c_str(), "", false},
      {nullptr, kHex, false},
      {"sha256:", "", false},
      {"sha512:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", kHex, false},
  };
  for (const eq_case& c : cases)
    EXPECT_EQ(digest_hex_eq(c.digest, c.hex.c_str()), c.expected)
        << (c.digest ? c.digest : "NULL") << " vs " << c.hex;
  // Both sides carry the same 65 characters after the prefix, so comparing the tails alone would
  // match; a digest that is not valid must equal nothing.
  std::string with_line_feed = kDigest + "\n";
  EXPECT_FALSE(digest_hex_eq(with_line_feed.c_str(), (kHex + "\n").c_str()));
}

}  // namespace
