// A table of calls that must fail, each with the exact message it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/context.h"

namespace quendral_test {

struct failure_case {
  const char* what;
  std::function<std::int64_t()> call;
  const char* message;
};

// Each call returns -1 and replaces an earlier message with its own.
inline void expect_failures(const std::vector<failure_case>& cases) {
  for (const auto& c : cases) {
    quendral::set_error("previous");
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_STREQ(reg_storage_last_error(), c.message) << c.what;
  }
}

}  // namespace quendral_test
