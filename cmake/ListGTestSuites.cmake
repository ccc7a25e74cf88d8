# Writes the CTest file of brennowick_add_gtest_suites (GTestSuites.cmake):
# one test per suite that PROGRAM lists, named after the suite.
#
#   cmake -DPROGRAM=<test program> -DOUTPUT=<file> -DLABELS=<a;b> -P ListGTestSuites.cmake
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${error}${listing}")
endif()

macro(add_suite)
  if(NOT suite STREQUAL "")
    string(APPEND tests "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
                        "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABELS}]==] COST ${cases})\n")
    math(EXPR count "${count} + 1")
  endif()
endmacro()

# A suite's line starts in the first column and ends its name with a dot
# ("Suite." or "Instance/Suite.  # TypeParam = ..."); its cases follow
# indented. A case's parameter may hold brackets, semicolons or backslashes,
# which a CMake list of lines would not keep apart: they become blanks first
# (no suite name holds one). The number of cases is the test's cost, so that
# CTest starts the largest suites first and no long one is left to run alone
# at the end.
string(REGEX REPLACE "[][;\\]" " " listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(tests "")
set(count 0)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ][^ ]*)\\.( .*)?$")
    add_suite()
    set(suite ${CMAKE_MATCH_1})
    set(cases 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR cases "${cases} + 1")
  endif()
endforeach()
add_suite()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} listed no test suite:\n${listing}")
endif()
file(WRITE ${OUTPUT} "${tests}")
