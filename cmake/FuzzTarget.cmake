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
# One fuzz target (its sources define LLVMFuzzerTestOneInput) and one CTest
# test of label "fuzz" that runs it for FUZZ_SECONDS (or FUZZ_RUN_SECONDS
# from the environment, 0 for one replay of the stored inputs). The run
# starts from SEEDS (a source directory of sample inputs) when given and
# keeps what it finds in a corpus directory of the build tree. The test
# fails when the fuzzer finds a crash, a leak, a sanitizer report or a
# time-out. Does nothing unless FUZZ is on.
#
# Every target is linked into one program, fuzz_targets (built by the
# fuzz_checks target): the target's sources compile with their entry point
# renamed FuzzEntry_<name>, and the program runs the entry of the name it is
# started under. <name> in the directory that declares the target is a link
# to the program, so a target runs as before: build-asan/<dir>/<name> <input>.
function(project_fuzz_target NAME)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT FUZZ)
    return()
  endif()
  add_library(${NAME}_entry OBJECT EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${NAME}_entry PRIVATE ${ARG_DEPS})
  target_compile_definitions(${NAME}_entry PRIVATE LLVMFuzzerTestOneInput=FuzzEntry_${NAME})
  set(link ${CMAKE_CURRENT_BINARY_DIR}/${NAME})
  set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZ_TARGETS ${NAME})
  set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZ_DEPS ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZ_LINKS ${link})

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
           COMMAND ${REALTIME3D_SOURCE_DIR}/cmake/run_fuzz_target.sh ${link} ${FUZZ_SECONDS} ${dirs}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  math(EXPR limit "${FUZZ_SECONDS} + 120")
  set_tests_properties(${NAME} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()

# Makes the one fuzz program once every directory has declared its targets:
# the table of entries, the driver that picks one by name, and the links
# named after the targets.
function(project_fuzz_program)
  get_property(targets GLOBAL PROPERTY PROJECT_FUZZ_TARGETS)
  if(NOT targets)
    return()
  endif()
  get_property(deps GLOBAL PROPERTY PROJECT_FUZZ_DEPS)
  get_property(links GLOBAL PROPERTY PROJECT_FUZZ_LINKS)
  list(REMOVE_DUPLICATES deps)
  set(declarations "")
  set(rows "")
  list(LENGTH targets count)
  foreach(target IN LISTS targets)
    string(APPEND declarations "extern \"C\" int FuzzEntry_${target}(const uint8_t* Data, size_t Size);\n")
    string(APPEND rows "    {\"${target}\", &FuzzEntry_${target}},\n")
  endforeach()
  set(table ${PROJECT_BINARY_DIR}/fuzz_program/fuzz_entry_table.cpp)
  file(CONFIGURE OUTPUT ${table} CONTENT "// The fuzz targets of this build, by name (made by cmake/FuzzTarget.cmake).
#include \"cmake/fuzz_entries.h\"

${declarations}
extern const FuzzEntryName FuzzEntries[] = {
${rows}};
extern const int FuzzEntryCount = ${count};
" @ONLY)
  add_executable(fuzz_targets EXCLUDE_FROM_ALL ${REALTIME3D_SOURCE_DIR}/cmake/fuzz_driver.cpp ${table})
  foreach(target IN LISTS targets)
    target_sources(fuzz_targets PRIVATE $<TARGET_OBJECTS:${target}_entry>)
  endforeach()
  target_link_libraries(fuzz_targets PRIVATE ${deps})
  target_link_options(fuzz_targets PRIVATE -fsanitize=fuzzer)
  foreach(link IN LISTS links)
    add_custom_command(TARGET fuzz_targets POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E rm -f ${link}
                       COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:fuzz_targets> ${link}
                       VERBATIM)
  endforeach()
  add_dependencies(fuzz_checks fuzz_targets)
endfunction()

if(FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL project_fuzz_program)
endif()
