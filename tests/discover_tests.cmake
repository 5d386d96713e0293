# sinuette_discover_tests(target [LABEL label]): one CTest test per GoogleTest test of target,
# found when CTest runs (by target --gtest_list_tests, in add_listed_tests.cmake), each decided
# by its exit status, and failed when its output reports a skipped test.
#
# This stands in for gtest_discover_tests, which gives every test SKIP_REGULAR_EXPRESSION
# "[  SKIPPED ]" (a property that can be added to, not taken away). CTest counts a test whose
# output matches it as not run, whatever its exit status, and GoogleTest reports the tests of a
# suite whose SetUpTestSuite failed as skipped, and exits 1: such a run passed as "100% tests
# passed". Here a judge that could not judge (a failed set-up, a missing decoder, an unreadable
# stream, a GTEST_SKIP) fails the run.
set(sinuette_add_listed_tests "${CMAKE_CURRENT_LIST_DIR}/add_listed_tests.cmake")

function(sinuette_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
"set(binary [==[$<TARGET_FILE:${target}>]==])
set(label [==[${arg_LABEL}]==])
set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${sinuette_add_listed_tests}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
