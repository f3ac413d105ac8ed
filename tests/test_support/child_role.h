// Roles a test program plays when one of its tests starts it again as a second process: started
// as "<program> --child-role=<name>", the program runs the role registered under that name instead
// of its tests and ends with the role's exit status (ChildAssertionFailed when an assertion failed
// in it). Roles are not tests, so the test list never holds them and an ordinary run never runs
// them. Test code only.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Starts this test program again in the role, as a second program running beside the test, with
// the variables ("NAME=value") added to its environment; its process id. A role still running
// after limitSeconds is ended, so that one that hangs never holds up the tests.
inline pid_t StartChildRole(const std::string& name, const std::vector<std::string>& variables,
                            unsigned limitSeconds) {
  std::vector<std::string> environment;
  for (char** each = environ; *each != nullptr; ++each) environment.emplace_back(*each);
  environment.insert(environment.end(), variables.begin(), variables.end());
  std::vector<char*> block;
  for (std::string& variable : environment) block.push_back(variable.data());
  block.push_back(nullptr);
  static char self[] = "/proc/self/exe";
  std::string asRole = ChildRoleArgument(name);
  char* arguments[] = {self, asRole.data(), nullptr};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(limitSeconds);  // survives the exec
    ::execve(self, arguments, block.data());
    ::_exit(97);
  }
  return pid;
}

// Waits for a child started so; its exit status, -1 when it did not exit normally.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrova::test_support
