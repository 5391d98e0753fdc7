// Test support: tables of calls that must fail, each with the exact message
// it leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quendral_test {

struct failure_case {
  std::string what;
  std::function<std::int64_t()> call;
  std::string message;
};

// The call returns -1 and replaces an earlier message with message.
void expect_failure(const std::string& what, const std::function<std::int64_t()>& call,
                    const std::string& message);
inline void expect_failure(const failure_case& c) { expect_failure(c.what, c.call, c.message); }

// Each call of the table returns -1 and leaves its own message.
void expect_failures(const std::vector<failure_case>& cases);

}  // namespace quendral_test
