# Run by ctest before it runs the tests (see kestrova_test_program): registers one test per test
# suite of a test program, run as "<program> --gtest_filter=<suite>.*".
#
# A suite rather than each test case gets a process: a test program's start (loading, the
# sanitizers' set-up, registering every test) and its leak check at exit cost more than most
# tests, and a suite's cases were written to run one after another in one program anyway.
# ctest starts the suites that took longest first, from its record of earlier runs
# (scripts/test.sh seeds it in a new build folder), so that no long one is left running alone at
# the end. A COST property would override that record, so none is set here.
#
# Expects: KESTROVA_SUITE_PROGRAM (the test program), KESTROVA_SUITE_PREFIX (the prefix of the
# tests' names), KESTROVA_SUITE_LIST (the file that keeps the program's suites between runs),
# KESTROVA_SUITE_WORKDIR, KESTROVA_SUITE_TIMEOUT and KESTROVA_SUITE_ENVIRONMENT.

if(NOT EXISTS "${KESTROVA_SUITE_PROGRAM}")
  add_test("${KESTROVA_SUITE_PREFIX}NOT_BUILT" "${KESTROVA_SUITE_PROGRAM}")
  return()
endif()

# The list is made anew only when the program is newer than it: listing starts every program.
if(NOT EXISTS "${KESTROVA_SUITE_LIST}" OR "${KESTROVA_SUITE_PROGRAM}" IS_NEWER_THAN "${KESTROVA_SUITE_LIST}")
  execute_process(COMMAND "${KESTROVA_SUITE_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${KESTROVA_SUITE_WORKDIR}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${KESTROVA_SUITE_PROGRAM} failed (${status}):\n${errors}")
  endif()
  # "Suite.  # TypeParam = ..." opens a suite; its cases follow, indented.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${KESTROVA_SUITE_LIST}" "${suites}")
endif()

file(READ "${KESTROVA_SUITE_LIST}" suites)
foreach(suite IN LISTS suites)
  set(name "${KESTROVA_SUITE_PREFIX}${suite}")
  add_test("${name}" "${KESTROVA_SUITE_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES
                       WORKING_DIRECTORY "${KESTROVA_SUITE_WORKDIR}"
                       TIMEOUT "${KESTROVA_SUITE_TIMEOUT}"
                       ENVIRONMENT "${KESTROVA_SUITE_ENVIRONMENT}")
endforeach()
