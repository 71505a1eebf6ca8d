# Run by ctest (through the test folder's TEST_INCLUDE_FILES): the ctest entries of a gtest
# program, from its --gtest_list_tests.
#
#   quorrin_add_suites(program label timeout)  one entry for each test suite, run in one process
#       with --gtest_filter=Suite.*. For programs whose tests need no process of their own, this
#       saves starting a sanitized process for every test.
#   quorrin_add_tests(program label timeout)   one entry, and one process, for each test. Named
#       as CMake's gtest_discover_tests names them: "Suite.Test", and for parameterised tests
#       numbered by GoogleTest the parameter as it prints it ("Prefix/Suite.Test/(0, 1)").
#
# A test that calls GTEST_SKIP must show as skipped, not as passed. GoogleTest's own output
# cannot say so: ctest lets a SKIP_REGULAR_EXPRESSION match win over a failing exit status and
# over FAIL_REGULAR_EXPRESSION, so "[  SKIPPED ]" in the output of a process whose other test
# failed, or whose leak LeakSanitizer reports at exit, would hide the failure. The test
# program (tests/main.cpp) instead exits with the status named by QUORRIN_TEST_SKIP_STATUS
# when every test it ran passed and at least one was skipped; a sanitizer's report at exit
# replaces that status with its own. A suite entry with some tests passed and some skipped
# shows as skipped as a whole; its output (and scripts/test.sh's summary) names the skipped
# tests.
set(QUORRIN_TEST_SKIP_STATUS 77)

# The listing of a program, as a list of lines; on a failure adds an entry that fails and
# leaves the list empty.
function(_quorrin_list_gtests program label out_lines)
  set(${out_lines} "" PARENT_SCOPE)
  if(NOT EXISTS "${program}")
    add_test("${label}_NOT_BUILT" "${program}")
    return()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(WARNING "${program} --gtest_list_tests failed (${result})")
    add_test("${label}_LISTING_FAILED" "${program}" --gtest_list_tests)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(${out_lines} "${lines}" PARENT_SCOPE)
endfunction()

function(_quorrin_gtest_entry name label timeout)
  set_tests_properties("${name}" PROPERTIES LABELS "${label}" TIMEOUT "${timeout}"
    ENVIRONMENT "QUORRIN_TEST_SKIP_STATUS=${QUORRIN_TEST_SKIP_STATUS}"
    SKIP_RETURN_CODE "${QUORRIN_TEST_SKIP_STATUS}")
endfunction()

function(quorrin_add_suites program label timeout)
  _quorrin_list_gtests("${program}" "${label}" lines)
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column and ends its name with a dot; the tests
    # under it are indented. Typed and value-parameterised suites add "  # ..." after it.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
      _quorrin_gtest_entry("${suite}" "${label}" "${timeout}")
    endif()
  endforeach()
endfunction()

function(quorrin_add_tests program label timeout)
  _quorrin_list_gtests("${program}" "${label}" lines)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([^ ]+)(  # GetParam\\(\\) = (.*))?$")
      set(test "${CMAKE_MATCH_1}")
      set(parameter "${CMAKE_MATCH_3}")
      set(pretty_test "${test}")
      # "Test/3  # GetParam() = (0, 1)" is named "Test/(0, 1)"; a test named by its
      # suite's name generator keeps that name.
      if(NOT parameter STREQUAL "" AND test MATCHES "/[0-9]+$")
        string(REGEX REPLACE "/[0-9]+$" "" pretty_test "${test}")
        string(APPEND pretty_test "/${parameter}")
      endif()
      set(name "${suite}.${pretty_test}")
      add_test("${name}" "${program}" "--gtest_filter=${suite}.${test}" --gtest_also_run_disabled_tests)
      _quorrin_gtest_entry("${name}" "${label}" "${timeout}")
      if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
        set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
      endif()
    endif()
  endforeach()
endfunction()
