// The test programs' child roles (test_support/child_role.h): a test starts its program again in a
// role, which runs instead of the tests and ends with the role's status, or with
// ChildAssertionFailed when an assertion failed in it. Roles are not in the test list.
#include "test_support/child_role.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support/child_process.h"

namespace kestrova {
namespace {

[[maybe_unused]] const bool StatusRole =
    test_support::RegisterChildRole("child-role-test-status", [] { return 7; });
[[maybe_unused]] const bool FailingRole = test_support::RegisterChildRole("child-role-test-failing", [] {
  // The failure's report would read as a failure of the test that started the role.
  (void)!std::freopen("/dev/null", "w", stdout);
  EXPECT_EQ(1 + 1, 3) << "planted";
  return 0;
});

// The exit status of this test program started again with the argument.
int StatusOfProgram(const std::string& argument) {
  std::string self = "/proc/self/exe";
  std::string given = argument;
  return test_support::RunInChild([&] {
    (void)!std::freopen("/dev/null", "w", stderr);
    char* arguments[] = {self.data(), given.data(), nullptr};
    ::execv(self.c_str(), arguments);
    return 97;
  });
}

TEST(ChildRoles, ARoleEndsWithItsStatusAndAFailedAssertionInItWithItsOwn) {
  EXPECT_EQ(StatusOfProgram(test_support::ChildRoleArgument("child-role-test-status")), 7);
  EXPECT_EQ(StatusOfProgram(test_support::ChildRoleArgument("child-role-test-failing")),
            test_support::ChildAssertionFailed);
  EXPECT_EQ(StatusOfProgram(test_support::ChildRoleArgument("no-such-role")), 2);
}

}  // namespace
}  // namespace kestrova
