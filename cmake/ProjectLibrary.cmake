# project_test_target(<target>): what every test binary shares. Test code
# compiles at -O1 in the optimised builds (-O0 under ASan and UBSan): the
# libraries it checks keep their own optimisation, and the tests compile a
# third (under the sanitizers more than half) faster. With g++ all test
# binaries reuse one precompiled GoogleTest header instead of building a
# copy each; the header's owner is compiled with the same options. A clang
# precompiled header records the folder it was built in, so every file that
# used it would miss the compiler cache in another clone of the tree: clang
# builds parse the header in each batch instead.
function(project_test_target TARGET)
  target_compile_options(${TARGET} PRIVATE ${PROJECT_TEST_OPTIONS})
  set_target_properties(${TARGET} PROPERTIES PROJECT_UNITY_BATCH_SIZE ${UNITY_TEST_BATCH_SIZE})
  # The fuzz build's coverage instrumentation serves the fuzz targets, which
  # link the libraries and never test code: test binaries go without it.
  if(FUZZ)
    target_compile_options(${TARGET} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT TARGET test_precompiled_header)
    set(stub ${PROJECT_BINARY_DIR}/test_precompiled_header.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// Owner of the tests' shared precompiled header.\n")
    endif()
    add_library(test_precompiled_header OBJECT ${stub})
    target_link_libraries(test_precompiled_header PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(test_precompiled_header PRIVATE ${PROJECT_TEST_OPTIONS})
    target_precompile_headers(test_precompiled_header PRIVATE <gtest/gtest.h>)
  endif()
  target_precompile_headers(${TARGET} REUSE_FROM test_precompiled_header)
endfunction()

# project_register_tests(<test binary> <label> [<test files>]): the binary's
# cases as CTest tests under <label>, one a case. Under ASan and UBSan the
# binary runs in a few shards instead (GoogleTest's own sharding; two, or
# one for every six test files, which keeps the heaviest shard well under
# the ten-second limit on two loaded cores): there a process for each case costs
# about six times the cases' own run time (most of it setting up the shadow
# memory), and running many cases in one process also shows the ones that
# disturb each other. ALONE names cases that take most of a shard's time
# limit by themselves under the sanitizers: each runs as a test of its own
# there, and the shards leave it out. SHARDS sets the shard count of a
# binary whose cases are heavier than its file count says.
function(project_register_tests TARGET LABEL)
  cmake_parse_arguments(REG "" "SHARDS" "ALONE" ${ARGN})
  if(ADDRESS_SANITIZED)
    list(LENGTH REG_UNPARSED_ARGUMENTS files)
    math(EXPR shards "(${files} + 5) / 6")
    if(shards LESS 2)
      set(shards 2)
    endif()
    if(REG_SHARDS)
      set(shards ${REG_SHARDS})
    endif()
    set(filter "")
    if(REG_ALONE)
      list(JOIN REG_ALONE ":" alone)
      set(filter "--gtest_filter=-${alone}")
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${TARGET}.shard${shard} COMMAND ${TARGET} --gtest_brief=1 ${filter})
      set_tests_properties(${TARGET}.shard${shard} PROPERTIES LABELS ${LABEL}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    foreach(case IN LISTS REG_ALONE)
      add_test(NAME ${TARGET}.${case} COMMAND ${TARGET} --gtest_brief=1 --gtest_filter=${case})
      set_tests_properties(${TARGET}.${case} PROPERTIES LABELS ${LABEL})
    endforeach()
  else()
    # A case is named by its own name (INSTANTIATE_TEST_SUITE_P's name
    # generator), never by a print of its parameter's bytes.
    gtest_discover_tests(${TARGET}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${LABEL})
  endif()
endfunction()

# project_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                 [TEST_LABELS <labels...>] [PROGRAM <executable>]
#                 [FOLDERS <subdirectories...>] [SANITIZED_ALONE <cases...>]
#                 [SANITIZED_SHARDS <count>] [SANITIZED_OPTIMIZED])
#
# One static library per directory: every *.cpp directly in the calling
# directory is part of the library <name>, except main.cpp, which becomes
# the directory's PROGRAM when one is named; every *.cpp in its tests/ folder
# forms one test binary <name>_tests, whose cases CTest lists one by one.
# FOLDERS names subdirectories whose *.cpp belong to the same library (a
# layer kept in folders by domain, as host/ is; their tests stay in the
# directory's one tests/ folder). SANITIZED_ALONE: the test cases that run
# as tests of their own under the sanitizers (project_register_tests' ALONE).
# SANITIZED_SHARDS: the shard count there (project_register_tests' SHARDS).
# SANITIZED_OPTIMIZED: under the sanitizers the library compiles at -O1
# instead of -O0 (its tests run its numeric loops for seconds).
# A directory without sources becomes an INTERFACE library (header-only).
# Libraries and test binaries compile as unity batches when UNITY_BUILDS is on.
function(project_library NAME)
  cmake_parse_arguments(ARG "SANITIZED_OPTIMIZED" "PROGRAM;SANITIZED_SHARDS" "DEPS;TEST_DEPS;TEST_LABELS;FOLDERS;SANITIZED_ALONE" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_FOLDERS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${NAME} STATIC ${sources})
    target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} Threads::Threads)
    target_include_directories(${NAME} PUBLIC ${REALTIME3D_SOURCE_DIR})
    project_unity_build(${NAME})
    if(ARG_SANITIZED_OPTIMIZED)
      project_sanitized_optimized(${NAME})
    endif()
  else()
    add_library(${NAME} INTERFACE)
    target_link_libraries(${NAME} INTERFACE ${ARG_DEPS})
    target_include_directories(${NAME} INTERFACE ${REALTIME3D_SOURCE_DIR})
  endif()

  if(ARG_PROGRAM)
    add_executable(${ARG_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_link_libraries(${ARG_PROGRAM} PRIVATE ${NAME})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND REALTIME3D_TESTS)
    add_executable(${NAME}_tests ${tests})
    project_unity_build(${NAME}_tests)
    target_link_libraries(${NAME}_tests PRIVATE ${NAME} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # Every test file includes GoogleTest: the precompiled copy spares each
    # file a second or more of parsing it again.
    project_test_target(${NAME}_tests)
    project_register_tests(${NAME}_tests ${NAME} ${tests} ALONE ${ARG_SANITIZED_ALONE} SHARDS ${ARG_SANITIZED_SHARDS})
    # Further labels go on the directory: a list handed to the discovery
    # above would lose its separators on the way.
    if(ARG_TEST_LABELS)
      set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_TEST_LABELS})
    endif()
  endif()
endfunction()

# project_tsan_tests(<test binary> [FILTER <gtest filter>] [SOURCES <test files...>])
# The thread-sanitizer stage of scripts/test.sh builds tsan_checks and runs
# the tests labelled tsan. Without FILTER the whole binary joins it (its
# directory labels all its tests tsan through project_library's
# TEST_LABELS). With FILTER, the tests that match are registered once more
# under the label tsan in the thread-sanitizer configuration; with SOURCES
# too, that configuration builds them from only those test files (the files
# that hold the matching tests) into <test binary>_tsan, so the stage does
# not compile the rest of a large test binary. A new concurrency test in
# another file adds that file to SOURCES: the normal build's test
# <test binary>.tsan-sources fails, naming the test, while a test that FILTER
# matches lives in a file SOURCES leaves out.
function(project_tsan_tests TARGET)
  cmake_parse_arguments(ARG "" "FILTER" "SOURCES" ${ARGN})
  if(NOT TARGET ${TARGET})
    return()
  endif()
  set(runner ${TARGET})
  if(ARG_FILTER AND ARG_SOURCES AND SANITIZE STREQUAL "OFF" AND NOT FUZZ)
    add_test(NAME ${TARGET}.tsan-sources
             COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${TARGET}> "-DFILTER=${ARG_FILTER}"
                     "-DSOURCES=${ARG_SOURCES}" -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_tsan_listing.json
                     -P ${REALTIME3D_SOURCE_DIR}/cmake/check_tsan_sources.cmake)
    set_tests_properties(${TARGET}.tsan-sources PROPERTIES LABELS tsan_sources)
  endif()
  if(ARG_FILTER AND ARG_SOURCES AND SANITIZE STREQUAL "thread")
    set(runner ${TARGET}_tsan)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    get_target_property(libraries ${TARGET} LINK_LIBRARIES)
    add_executable(${runner} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${runner} PRIVATE ${libraries})
    project_test_target(${runner})
    project_unity_build(${runner})
  endif()
  add_dependencies(tsan_checks ${runner})
  if(ARG_FILTER AND SANITIZE STREQUAL "thread")
    gtest_discover_tests(${runner}
      TEST_PREFIX "tsan."
      TEST_FILTER "${ARG_FILTER}"
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS tsan)
  endif()
endfunction()

# project_unity_build(<target>): compiles the target's sources in batches of
# UNITY_BATCH_SIZE (a test binary's in batches of UNITY_TEST_BATCH_SIZE)
# when UNITY_BUILDS is on. Sources in one batch share one
# translation unit, so file-local names (anonymous namespaces, statics) must
# not collide across the files of a target. The batch files include their
# sources by the root-relative path every include of the tree uses, so two
# clones of one commit write the same batches and the compiler cache serves
# the second from the first. A source with options of its own
# (COMPILE_OPTIONS, COMPILE_DEFINITIONS or SKIP_UNITY_BUILD_INCLUSION) is
# compiled alone. The batches are made when the directory's CMakeLists.txt
# ends, so properties set after project_library count.
function(project_unity_build TARGET)
  if(UNITY_BUILDS)
    # A deferred call reads its arguments when it runs: the name goes in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL project_write_unity_batches [[${TARGET}]])")
    # In a batch every source but the first is an included file to g++, which
    # then takes a source's own file-local types, used by its own classes, for
    # a header's mistake. The warning means nothing for a batch.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${TARGET} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(project_write_unity_batches TARGET)
  get_target_property(sources ${TARGET} SOURCES)
  set(batched)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(options ${path} COMPILE_OPTIONS)
    get_source_file_property(definitions ${path} COMPILE_DEFINITIONS)
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    if(options OR definitions OR skip)
      continue()
    endif()
    list(APPEND batched ${path})
  endforeach()
  list(LENGTH batched count)
  # A lone source is batched too: another target of the directory may have
  # batched the same file, which marks it header-only for every target.
  if(count LESS 1)
    return()
  endif()
  get_target_property(batch_size ${TARGET} PROJECT_UNITY_BATCH_SIZE)
  if(NOT batch_size)
    set(batch_size ${UNITY_BATCH_SIZE})
  endif()
  set(batch 0)
  set(content "")
  set(in_batch 0)
  set(index 0)
  foreach(path IN LISTS batched)
    file(RELATIVE_PATH relative ${REALTIME3D_SOURCE_DIR} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR index "${index} + 1")
    if(in_batch EQUAL batch_size OR index EQUAL count)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_batches/batch_${batch}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
      target_sources(${TARGET} PRIVATE ${file})
      math(EXPR batch "${batch} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  set_source_files_properties(${batched} TARGET_DIRECTORY ${TARGET} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# project_sanitized_optimized(<target>): under the sanitizers (ASan and
# ThreadSanitizer) the target's own sources compile at -O1 instead of -O0;
# elsewhere it does nothing.
function(project_sanitized_optimized TARGET)
  # Set only by the sanitizer builds, which compile everything else at -O0.
  if(SANITIZED_OPTIMIZED_OPTIONS)
    target_compile_options(${TARGET} PRIVATE ${SANITIZED_OPTIMIZED_OPTIONS})
  endif()
endfunction()

# project_benchmark(<name> SOURCES <files...> DEPS <targets...>)
# A Google Benchmark program in bench/; built with the project, never run by CI.
function(project_benchmark NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# link_startup_registrations(<target> <libraries...>)
# Links each library whole into <target>, so that object files whose only
# work is a start-up registration (a module, setting or class registered from
# a static initialiser) are not dropped by the linker for want of a
# reference. Use it in the directory of the program that needs those
# registrations; a library named here must not also be linked plainly into
# the same target.
function(link_startup_registrations TARGET)
  foreach(library IN LISTS ARGN)
    target_link_libraries(${TARGET} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  endforeach()
endfunction()
