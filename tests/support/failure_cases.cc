/*
 * Runs calls that must fail and checks the return value, the exact message and the error code of
 * each one.
 */
#include "support/failure_cases.h"

#include <gtest/gtest.h>

#include <quendral/reg_storage.h>

#include "core/context.h"

namespace quendral_test {

void expect_failure(const std::string& what, const std::function<std::int64_t()>& call,
                    const std::string& message) {
  SCOPED_TRACE(what);
  // A call that fails without reporting would leave this text and code behind, and the checks
  // below would catch it.
  quendral::set_error(REG_ERROR_NONE, "previous");
  EXPECT_EQ(call(), -1);
  EXPECT_EQ(reg_storage_last_error(), message);
  EXPECT_NE(reg_storage_last_error_code(), REG_ERROR_NONE);
}

void expect_failures(const std::vector<failure_case>& cases) {
  for (const failure_case& c : cases) expect_failure(c);
}

}  // namespace quendral_test
