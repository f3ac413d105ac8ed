// Runs a piece of a test in a child process, so that tests can play a second program. The
// child must reopen every file it uses: it shares the parent's open file descriptions (and
// with them their locks). A failed assertion in the child is recorded only in the child's copy of
// the test's results, so the child reports it through its exit status. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace kestrova::test_support {

// The exit status of a child whose assertions failed: no body returns it, so a parent that
// compares the status with the one it expects fails with it.
constexpr int ChildAssertionFailed = 95;

// How many failures the running test (or, outside any test, the program) has recorded.
inline int RecordedFailures() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  const ::testing::TestInfo* test = unit.current_test_info();
  const ::testing::TestResult& result = test != nullptr ? *test->result() : unit.ad_hoc_test_result();
  int failures = 0;
  for (int part = 0; part < result.total_part_count(); ++part)
    failures += result.GetTestPartResult(part).failed() ? 1 : 0;
  return failures;
}

// Runs body in a child process and gives its exit code (98 when it threw, ChildAssertionFailed
// when an assertion failed in it, -1 when it did not exit normally); the child never returns into
// the tests.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int failuresBefore = RecordedFailures();
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    if (RecordedFailures() != failuresBefore) code = ChildAssertionFailed;
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrova::test_support
