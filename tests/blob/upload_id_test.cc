/*
 * Pins how upload ids are drawn and written: random bytes from a source, or from a xorshift
 * generator when the source fails, formatted as 36 characters and a NUL. The generator's state is
 * the global s_seed, so a test that depends on it sets it first.
 */
#include "blob/upload_id.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "core/context.h"
#include "core/validate.h"

namespace {

using quendral::s_seed;

std::string xorshift_id() {
  char id[37];
  quendral::xorshift_upload_id(id);
  return id;
}

TEST(BlobUploadId, XorshiftFromSeedOneGivesTheKnownSequence) {
  s_seed = 1;
  EXPECT_EQ(xorshift_id(), "12105cf4-1d0d-a12b-5247-bc73a8ea5f1b");
  // The state's low byte, b1, is the id's last byte, written "1b".
  EXPECT_EQ(s_seed, 0xc9c495b1u);
  EXPECT_EQ(xorshift_id(), "80801991-339b-bef4-2f92-5a4ebde37541");
  EXPECT_EQ(s_seed, 3412600852u);
}

TEST(BlobUploadId, XorshiftNeverLeavesAZeroState) {
  s_seed = 0;
  EXPECT_EQ(xorshift_id(), "00000000-0000-0000-0000-000000000000");
  // Xorshift maps zero to zero, so without this replacement each later id would be all zeros too.
  EXPECT_EQ(s_seed, 0x9e3779b9u);
}

TEST(BlobUploadId, EachByteIsWrittenLowDigitFirst) {
  // 0x21 becomes "12" and 0x0f becomes "f0".
  const std::array<std::uint8_t, 16> bytes = {0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f,
                                              0xff, 0x00, 0x10, 0x01, 0xba, 0xdc, 0xfe, 0x7a};
  char id[37];
  quendral::format_upload_id(bytes, id);
  EXPECT_STREQ(id, "12345678-9abc-def0-ff00-0110abcdefa7");
}

TEST(BlobUploadId, KernelIdsAreDistinctWellFormedAndLeaveTheSeedAlone) {
  s_seed = 12345;
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    char id[37];
    quendral::draw_upload_id(id);
    ASSERT_TRUE(quendral::uuid_valid(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2000u);
  // An unchanged seed shows that the fallback did not run.
  EXPECT_EQ(s_seed, 12345u);
}

TEST(BlobUploadId, FailingSourceFallsBackToXorshift) {
  s_seed = 1;
  char id[37];
  quendral::draw_upload_id(id, [](quendral::upload_id_bytes) { return false; });
  EXPECT_STREQ(id, "12105cf4-1d0d-a12b-5247-bc73a8ea5f1b");
  EXPECT_EQ(s_seed, 0xc9c495b1u);
}

}  // namespace
