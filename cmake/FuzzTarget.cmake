# libFuzzer targets, built in the FUZZ configuration (clang):
#
#   cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#         -DFUZZ=ON -DBUILD_BENCHMARKS=OFF
#   cmake --build build-asan && cmake --build build-asan --target fuzz_checks
#   ctest --test-dir build-asan -LE fuzz    # the tests under ASan + UBSan
#   ctest --test-dir build-asan -L fuzz     # the fuzz targets
#
# With FUZZ on, everything is compiled with coverage instrumentation and
# ASan + UBSan (any undefined behaviour stops the run): the one build serves
# as the test command's sanitizer configuration (every test binary) and
# holds the fuzz targets (fuzz_checks), so no library is compiled for the
# two apart.
if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(FUZZ_SECONDS 60 CACHE STRING "How long each fuzz test runs, in seconds")

# project_fuzz_target(<name> SOURCES <files...> DEPS <targets...> [SEEDS <dir>])
# One fuzzer program (it defines LLVMFuzzerTestOneInput), built by the
# fuzz_checks target, and one CTest test of label "fuzz" that runs it for
# FUZZ_SECONDS (or FUZZ_RUN_SECONDS from the environment, 0 for one replay
# of the stored inputs). The run starts from SEEDS (a source directory of sample
# inputs) when given and keeps what it finds in a corpus directory of the
# build tree. The test fails when the fuzzer finds a crash, a leak, a
# sanitizer report or a time-out. Does nothing unless FUZZ is on.
function(project_fuzz_target NAME)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT FUZZ)
    return()
  endif()
  add_executable(${NAME} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_DEPS})
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_checks ${NAME})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(dirs ${corpus})
  if(ARG_SEEDS)
    list(APPEND dirs ${ARG_SEEDS})
  endif()
  # The run goes through a small script so that FUZZ_RUN_SECONDS can set
  # the time per run (scripts/test.sh shares its budget out that way). A
  # crash file lands in the build tree, never in the sources.
  add_test(NAME ${NAME}
           COMMAND ${REALTIME3D_SOURCE_DIR}/cmake/run_fuzz_target.sh
                   $<TARGET_FILE:${NAME}> ${FUZZ_SECONDS} ${dirs}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  math(EXPR limit "${FUZZ_SECONDS} + 120")
  set_tests_properties(${NAME} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()
