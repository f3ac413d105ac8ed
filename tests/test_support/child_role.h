// Roles a test program plays when one of its tests starts it again as a second process: started
// as "<program> --child-role=<name>", the program runs the role registered under that name instead
// of its tests and ends with the role's exit status (ChildAssertionFailed when an assertion failed
// in it). Roles are not tests, so the test list never holds them and an ordinary run never runs
// them. Test code only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::test_support {

using TChildRole = std::function<int()>;

inline std::map<std::string, TChildRole, std::less<>>& ChildRoles() {
  static std::map<std::string, TChildRole, std::less<>> roles;
  return roles;
}

// Registers a role under its name, from a namespace-scope initialiser; gives true.
inline bool RegisterChildRole(const std::string& name, TChildRole role) {
  ChildRoles()[name] = std::move(role);
  return true;
}

// The argument that starts the test program in the role.
inline std::string ChildRoleArgument(const std::string& name) {
  return "--child-role=" + name;
}

// The role's exit status when the arguments ask for one, else nothing (test_main.cpp).
std::optional<int> RunChildRoleIfAsked(int argc, char** argv);

}  // namespace kestrova::test_support
