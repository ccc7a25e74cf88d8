# One CTest test per GoogleTest suite of a test program: every case of a suite
# (a table of cases included) runs in one process, started with
# --gtest_filter=<suite>.*. A process per case costs a program start and, under
# the sanitizers, their set-up and leak check at its end, for each case; a
# process per suite keeps suites apart, so that CTest can run them side by
# side. The suites are read from the program after each build
# (--gtest_list_tests), so a new test file or suite needs no wiring here.
#
#   brennowick_add_gtest_suites(<target> [LABELS <label>...])
set(BRENNOWICK_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListGTestSuites.cmake)

function(brennowick_add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}-suites.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}-include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOUTPUT=${suites}
                             "-DLABELS=${arg_LABELS}" -P ${BRENNOWICK_GTEST_SUITES_SCRIPT}
                     BYPRODUCTS ${suites}
                     VERBATIM)
  # Until the program is built, CTest shows one failing test that says so.
  file(WRITE ${include}
       "if(EXISTS [==[${suites}]==])\n"
       "  include([==[${suites}]==])\n"
       "else()\n"
       "  add_test([==[${target}.not-built]==] [==[${target}]==] --not-built)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
