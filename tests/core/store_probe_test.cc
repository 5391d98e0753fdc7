// The store probe: the tree is there and its state directory takes a write,
// and the probe leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <quendral/reg_storage.h>

#include "support/temp_store.h"

namespace {

using namespace quendral_test;

class StoreProbe : public store_test {};

TEST_F(StoreProbe, AWritableStoreIsReadyAndKeepsNoScratchFile) {
  EXPECT_EQ(reg_storage_probe(1), 0);
  EXPECT_EQ(reg_storage_probe(1), 0);
  ASSERT_TRUE(exists(at("_gc")));
  EXPECT_TRUE(std::filesystem::is_empty(at("_gc")));
}

TEST_F(StoreProbe, AMissingDirectoryOfTheTreeIsNotReachable) {
  std::filesystem::remove_all(at("repositories"));
  EXPECT_EQ(reg_storage_probe(0), -1);
  EXPECT_EQ(reg_storage_probe(1), -1);
  EXPECT_EQ(std::string(reg_storage_last_error()), "store not reachable: " + at("repositories"));
  EXPECT_EQ(reg_storage_last_error_code(), REG_ERROR_STORAGE);
}

TEST_F(StoreProbe, AStateDirectoryThatTakesNoWriteIsNotWritable) {
  // A file where the state directory belongs: nothing can be written there,
  // whoever runs the test.
  write_text(at("_gc"), "not a directory");
  EXPECT_EQ(reg_storage_probe(1), -1);
  EXPECT_EQ(std::string(reg_storage_last_error()), "store not writable: " + at("_gc"));
  // Reachable is all a store only read from needs.
  EXPECT_EQ(reg_storage_probe(0), 0);
}

TEST(StoreProbeUninitialised, NeedsAnOpenStore) {
  reg_storage_cleanup();
  EXPECT_EQ(reg_storage_probe(1), -1);
  EXPECT_STREQ(reg_storage_last_error(), "not initialized - call reg_storage_init first");
}

}  // namespace
