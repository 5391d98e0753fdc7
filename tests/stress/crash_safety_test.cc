// Crash safety: a child works on a store until it is killed with SIGKILL at
// a random moment, a few hundred times over on the same root. After every
// kill the tree must be whole, its queries must succeed, and a collection
// must keep every blob that a stored manifest names.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "stress/support/budget.h"
#include "stress/support/child.h"
#include "stress/support/verify.h"
#include "stress/support/workload.h"
#include "support/temp_store.h"

namespace {

using namespace quendral_stress;
using namespace std::chrono_literals;

TEST(CrashSafety, EveryKillLeavesAWholeStore) {
  quendral_test::temp_dir dir;
  const std::string root = dir / "store";
  const std::string log = dir / "children.log";
  const universe names = universe::standard();
  const std::uint64_t seed = stress_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const int kills = scaled(400, 4);
  deadline limit(kSanitized ? 150s : 90s);

  int survived = 0;
  for (int round = 0; round < kills && !limit.expired(); ++round) {
    // The child's own seed and the moment of its death both come from the
    // run's seed.
    std::uint64_t child_seed = rng();
    auto life = std::chrono::microseconds(rng() % (kSanitized ? 40000 : 15000));
    child worker =
        child::spawn([&] { return run_workload(root, names, child_seed, log, 1000000); });
    std::this_thread::sleep_for(life);
    worker.kill_now();
    std::vector<std::string> problems = verify_collection(root);
    ASSERT_TRUE(problems.empty()) << "after kill " << round << ":\n" << lines(problems);
    ++survived;
  }
  EXPECT_GE(survived, kills / 2) << "the time budget ran out early";
  workload_log children = read_workload_log(log);
  EXPECT_TRUE(children.problems.empty()) << lines(children.problems);
  std::cout << "[ figures  ] kills survived: " << survived
            << ", temporary files left by cut writes: " << audit_store(root).temporaries
            << " (seed " << seed << ")\n";
}

}  // namespace
