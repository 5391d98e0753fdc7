#include "maintenance/digest_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "support/temp_store.h"

namespace {

using quendral::digest_bytes;
using quendral::digest_set;
using quendral::hashset_add_digest;
using quendral_test::hex_of;

TEST(DigestSet, RecordsOnlyDigestReferencesOfTheExactForm) {
  const std::string hex = hex_of("layer");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    std::string text;
    bool recorded;
  } cases[] = {
      {"sha256:" + hex, true},
      {"sha256:" + upper, false},
      {"sha512:" + hex, false},
      {"SHA256:" + hex, false},
      {hex, false},
      {"sha256:" + hex.substr(1), false},
      {"sha256:" + hex + "0", false},
      {"sha256:" + hex + " ", false},
      {"sha256:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    digest_set set;
    EXPECT_TRUE(hashset_add_digest(set, c.text.c_str()));
    EXPECT_EQ(set.contains_hex(hex), c.recorded);
    EXPECT_EQ(set.size(), c.recorded ? 1u : 0u);
  }
  digest_set set;
  EXPECT_TRUE(hashset_add_digest(set, nullptr));
  EXPECT_EQ(set.size(), 0u);
}

TEST(DigestSet, HoldsEveryDigestOnceAcrossGrowth) {
  digest_set set;
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(hashset_add_digest(set, ("sha256:" + hex_of(std::to_string(i))).c_str()));
    ASSERT_TRUE(hashset_add_digest(set, ("sha256:" + hex_of(std::to_string(i / 2))).c_str()));
  }
  EXPECT_EQ(set.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(set.contains_hex(hex_of(std::to_string(i)))) << i;
  for (int i = kCount; i < 2 * kCount; ++i) ASSERT_FALSE(set.contains_hex(hex_of(std::to_string(i)))) << i;
  EXPECT_FALSE(set.contains_hex("not hex"));
}

TEST(DigestSet, AFullSetThatCannotGrowSaysSoAndKeepsItsDigests) {
  digest_set set(512);  // room for 384 digests at most three quarters full
  int added = 0;
  while (hashset_add_digest(set, ("sha256:" + hex_of(std::to_string(added))).c_str())) ++added;
  EXPECT_EQ(added, 384);
  EXPECT_EQ(set.size(), 384u);
  // A digest already held needs no room.
  EXPECT_TRUE(hashset_add_digest(set, ("sha256:" + hex_of("0")).c_str()));
  for (int i = 0; i < added; ++i) EXPECT_TRUE(set.contains_hex(hex_of(std::to_string(i))));
}

// Digests chosen to collide (the same first or last 24 bytes, counting
// digests) cost no more lookups than hash outputs do: a lookup of each held
// digest examines a few slots on average, however the digests were made.
TEST(DigestSet, ChosenDigestsSpreadLikeRandomOnes) {
  constexpr std::uint32_t kCount = 4000;
  auto counter_at = [](std::size_t offset) {
    return [offset](std::uint32_t i) {
      digest_bytes d{};
      std::memcpy(d.data() + offset, &i, sizeof i);
      return d;
    };
  };
  struct {
    const char* name;
    std::function<digest_bytes(std::uint32_t)> make;
  } families[] = {
      {"shared prefix", counter_at(28)},
      {"shared suffix", counter_at(0)},
      {"hash outputs", [](std::uint32_t i) {
         digest_bytes d;
         quendral::parse_hex64(hex_of(std::to_string(i)), d);
         return d;
       }},
  };
  for (const auto& family : families) {
    SCOPED_TRACE(family.name);
    digest_set set;
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(set.insert(family.make(i)));
    ASSERT_EQ(set.size(), kCount);
    std::size_t probes = 0;
    for (std::uint32_t i = 0; i < kCount; ++i) probes += set.probe_length(family.make(i));
    // Linear probing at most three quarters full averages 2.5 slots per
    // held digest; all in one run would average 2000.
    EXPECT_LT(probes, 8u * kCount);
  }
}

}  // namespace
