# Included by CTest with binary, label and workdir set: adds one test per GoogleTest test that
# `binary --gtest_list_tests` lists, named Suite.Test as GoogleTest names it, run alone with
# --gtest_filter. A test passes on exit status 0 only, and fails when a test was skipped; a
# test named DISABLED_ is run all the same, so that disabling a failing test does not hide it.
if(NOT EXISTS "${binary}")
  message(FATAL_ERROR "${binary} is not built")
endif()
execute_process(COMMAND "${binary}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${binary} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # A parameterized test's line ends in a comment with its parameter.
  string(REGEX REPLACE "  +#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(name "${suite}${CMAKE_MATCH_1}")
    add_test("${name}" "${binary}" "--gtest_filter=${name}" --gtest_also_run_disabled_tests)
    set_tests_properties("${name}" PROPERTIES
      WORKING_DIRECTORY "${workdir}"
      FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(NOT label STREQUAL "")
      set_tests_properties("${name}" PROPERTIES LABELS "${label}")
    endif()
  endif()
endforeach()
