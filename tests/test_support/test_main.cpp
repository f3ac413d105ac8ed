// The entry point of every test program: the tests, or the child role its arguments ask for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "test_support/child_process.h"
#include "test_support/child_role.h"

namespace kestrova::test_support {

std::optional<int> RunChildRoleIfAsked(int argc, char** argv) {
  constexpr std::string_view Prefix = "--child-role=";
  if (argc != 2 || std::string_view(argv[1]).substr(0, Prefix.size()) != Prefix) return std::nullopt;
  const std::string_view name = std::string_view(argv[1]).substr(Prefix.size());
  const auto role = ChildRoles().find(name);
  if (role == ChildRoles().end()) {
    std::fprintf(stderr, "no child role named %.*s\n", static_cast<int>(name.size()), name.data());
    return 2;
  }
  const int failuresBefore = RecordedFailures();
  int status = role->second();
  if (RecordedFailures() != failuresBefore) status = ChildAssertionFailed;
  return status;
}

}  // namespace kestrova::test_support

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const std::optional<int> status = kestrova::test_support::RunChildRoleIfAsked(argc, argv)) {
    // A role ends at once, as a second program would, without the exit-time work of the tests'
    // own objects.
    std::fflush(nullptr);
    ::_exit(*status);
  }
  return RUN_ALL_TESTS();
}
