// The logind sleep inhibitor: held where logind answers; otherwise said once and the caller
// goes on without it.
#include <gtest/gtest.h>

#include "platform/diagnostics.hpp"
#include "platform/fake/keep_awake_fake.hpp"
#include "platform/keep_awake.hpp"

namespace tesmera::platform {
namespace {

TEST(KeepAwake, WithoutLogindItIsSaidOnceAndNothingIsHeld) {
  CapturedDiagnostics said;
  auto first = logind_sleep_inhibitor();
  auto second = logind_sleep_inhibitor();
  if (first && second)
    GTEST_SKIP() << "logind answers here";
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(said.lines().size(), 1u);
  EXPECT_TRUE(said.lines()[0].starts_with("[keep-awake] ")) << said.lines()[0];
  // A guard that holds nothing is still a guard.
  KeepAwakeGuard guard = hold_sleep_inhibitor();
  EXPECT_EQ(said.lines().size(), 1u);
}

TEST(KeepAwake, FakeCountsOverlappingGuards) {
  FakeKeepAwake fake;
  {
    KeepAwakeGuard a = hold_sleep_inhibitor();
    {
      KeepAwakeGuard b = hold_sleep_inhibitor();
      EXPECT_EQ(fake.active(), 2);
    }
    EXPECT_EQ(fake.active(), 1);
    KeepAwakeGuard moved = std::move(a);
    EXPECT_EQ(fake.active(), 1);
  }
  EXPECT_EQ(fake.active(), 0);
  EXPECT_EQ(fake.taken(), 2);
}

} // namespace
} // namespace tesmera::platform
