# Run by ctest (through the test folder's TEST_INCLUDE_FILES): one ctest entry for each test
# suite of a gtest program, run in one process with --gtest_filter=Suite.*. For programs whose
# tests need no process of their own, this saves starting a sanitized process for every test.
#
# quorrin_add_suites(program label timeout)
function(quorrin_add_suites program label timeout)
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
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column and ends its name with a dot; the tests
    # under it are indented. Typed and value-parameterised suites add "  # ..." after it.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
      set_tests_properties("${suite}" PROPERTIES LABELS "${label}" TIMEOUT "${timeout}")
    endif()
  endforeach()
endfunction()
