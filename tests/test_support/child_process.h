// Runs a piece of a test in a child process, so that tests can play a second program. The
// child must reopen every file it uses: it shares the parent's open file descriptions (and
// with them their locks). Test code only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace kestrova::test_support {

// Runs body in a child process and gives its exit code (98 when it threw, -1 when it did not
// exit normally); the child never returns into the tests.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrova::test_support
