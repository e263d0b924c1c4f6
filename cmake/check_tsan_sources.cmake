# cmake -DBINARY=<test binary> -DFILTER=<gtest filter> -DSOURCES=<a;b;...>
#       -P check_tsan_sources.cmake
#
# The thread-sanitizer build compiles only the SOURCES of a test binary for
# the tests its FILTER picks (project_tsan_tests). This check, run in the
# normal build against the whole binary, fails when a test that the filter
# matches lives in a file outside SOURCES: that test would silently never
# run under ThreadSanitizer.
foreach(var BINARY FILTER SOURCES OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_tsan_sources: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${BINARY} --gtest_list_tests "--gtest_filter=${FILTER}"
                        "--gtest_output=json:${OUTPUT}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0 OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "check_tsan_sources: listing the tests of ${BINARY} failed (${result})")
endif()
file(READ ${OUTPUT} listing)

set(missing "")
set(matched 0)
string(JSON suites LENGTH "${listing}" testsuites)
if(suites GREATER 0)
  math(EXPR last_suite "${suites} - 1")
  foreach(s RANGE ${last_suite})
    string(JSON suite_name GET "${listing}" testsuites ${s} name)
    string(JSON tests LENGTH "${listing}" testsuites ${s} testsuite)
    if(tests EQUAL 0)
      continue()
    endif()
    math(EXPR last_test "${tests} - 1")
    foreach(t RANGE ${last_test})
      string(JSON test_name GET "${listing}" testsuites ${s} testsuite ${t} name)
      string(JSON file GET "${listing}" testsuites ${s} testsuite ${t} file)
      math(EXPR matched "${matched} + 1")
      set(found OFF)
      foreach(source IN LISTS SOURCES)
        string(LENGTH "${source}" length)
        string(LENGTH "${file}" file_length)
        if(file_length LESS length)
          continue()
        endif()
        math(EXPR start "${file_length} - ${length}")
        string(SUBSTRING "${file}" ${start} -1 tail)
        if(tail STREQUAL source)
          set(found ON)
          break()
        endif()
      endforeach()
      if(NOT found)
        string(APPEND missing "\n  ${suite_name}.${test_name} (${file})")
      endif()
    endforeach()
  endforeach()
endif()

if(matched EQUAL 0)
  message(FATAL_ERROR "check_tsan_sources: the filter ${FILTER} matches no test of ${BINARY}")
endif()
if(missing)
  message(FATAL_ERROR "check_tsan_sources: these tests match the thread-sanitizer filter of "
                      "${BINARY} but their files are not in its SOURCES:${missing}")
endif()
message(STATUS "tsan sources: ${matched} tests of ${BINARY} are in SOURCES")
