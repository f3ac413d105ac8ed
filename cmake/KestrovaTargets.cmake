# Helpers that give every layer its own library and its own include root.
#
# A library's headers are reachable only as "<folder>/<name>.h" through an include root
# that holds just that folder, so a layer that includes a header of a layer it does not
# link against fails to compile.

function(kestrova_layer_library target folder)
  set(options)
  set(multi DEPENDS)
  cmake_parse_arguments(ARG "${options}" "" "${multi}" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  list(FILTER sources INCLUDE REGEX ".*\\.cpp$")
  # Tools kept beside a library's sources (generators that are run by hand) are not part of it.
  set(kept)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/${folder} ${source})
    if(NOT relative MATCHES "(^|/)tools/")
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(sources ${kept})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    # A layer whose code is not written yet still takes its place in the chain.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${root})
  if(ARG_DEPENDS)
    target_link_libraries(${target} ${scope} ${ARG_DEPENDS})
  endif()
endfunction()

# The tests' own code, in every build: its long functions of assertions compile in half the time
# without optimisation, and line tables are all a failure's stack trace needs. The code under test
# keeps the build's own flags (optimised, sanitized), and so does the time the tests take, which is
# spent in it. The test framework's header is compiled once per program, not once per file.
function(kestrova_test_code_options target)
  target_compile_options(${target} PRIVATE -O0 -g1)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <memory> <functional>)
endfunction()

# One test program per source folder of tests/, from every *_test.cpp below it.
# ENVIRONMENT gives every test of the program those variables (windows are tested offscreen).
# PRECOMPILE names the headers of the code under test that most of the program's files read: they
# are compiled once for the program with the test framework's header, not once per file.
function(kestrova_test_program target folder)
  set(multi DEPENDS ENVIRONMENT PRECOMPILE)
  cmake_parse_arguments(ARG "" "" "${multi}" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*_helper.cpp)
  # The entry point runs the tests, or a child role a test started the program in (child_role.h).
  add_executable(${target} ${sources} ${helpers} ${PROJECT_SOURCE_DIR}/tests/test_support/test_main.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_test_code_options(${target})
  foreach(header IN LISTS ARG_PRECOMPILE)
    target_precompile_headers(${target} PRIVATE "\"${header}\"")
  endforeach()
  # Tests that read files kept in the source tree (golden copies, shipped examples) find them here.
  target_compile_definitions(${target} PRIVATE KESTROVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # One test per suite, registered when ctest runs (cmake/KestrovaSuiteTests.cmake says why).
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(KESTROVA_SUITE_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(KESTROVA_SUITE_PREFIX [==[${target}.]==])
set(KESTROVA_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_names.txt]==])
set(KESTROVA_SUITE_WORKDIR [==[${PROJECT_BINARY_DIR}/test_work]==])
set(KESTROVA_SUITE_TIMEOUT 1200)
set(KESTROVA_SUITE_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/KestrovaSuiteTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# A fuzz target is a plain LLVMFuzzerTestOneInput function in tests/fuzz/<name>_fuzz.cpp.
# Ordinarily it is linked with a replay driver and run over tests/fuzz/corpus/<name>/ as a
# test; with KESTROVA_LIBFUZZER it becomes a real libFuzzer binary.
function(kestrova_fuzz_target name)
  set(multi DEPENDS)
  cmake_parse_arguments(ARG "" "" "${multi}" ${ARGN})
  set(src ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}_fuzz.cpp)
  set(target fuzz_${name})
  if(KESTROVA_LIBFUZZER)
    add_executable(${target} ${src})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS})
  else()
    add_executable(${target} ${src} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS})
    add_test(NAME ${target}_corpus
             COMMAND ${target} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  endif()
endfunction()
