# The libraries of the program: every library of the tree whose object files
# register something before main (a module, class, setting, console command,
# name or declaration). Each is linked whole into realtime_app and into the
# program census (launch/tests/census/), so no registration depends on whether
# some other code happens to refer to its object file. A directory that adds
# such a library adds one line here; the run check
# realtime_app.program-libraries fails, naming the library, while a library of
# the tree with a start-up initialiser is missing from this list.
#
# Libraries without start-up work (core, core_math, the kernels, the tangent
# space) come in as plain dependencies of these.
set(PROGRAM_LIBRARIES
  platform
  platform_media
  core_containers
  host
  launch
  input_raw
  effects_runtime
  effects_render
  function_providers
  audio_providers
  effects_component
  mesh_sampling
  general_providers
  spatial_query_provider
  online_base
  online_sdk
  online_actions
  online_platform
  mesh_editable
  mesh_conversion
  cloth_collision
  cloth
  socket
  sprites
  geometry_sequence
  geometry_sequence_timeline
  support
  media_exr
  media_image_sequence
  media_platform
  media_rsa
  media_timeline
  declarations
)

# link_program_libraries(<target>): puts the object files of every library of
# PROGRAM_LIBRARIES, and the declarations' start-up initializer, into
# <target> itself, so each of them is linked whatever refers to it. The
# libraries are linked too, for what they need in turn (the libraries below
# them, the system libraries); their archives add nothing the objects did not
# already define. (The linker's whole-archive form cannot serve here: a
# library that is also a dependency of another would be linked twice.)
function(link_program_libraries TARGET)
  foreach(library IN LISTS PROGRAM_LIBRARIES)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "program library ${library} is not a target of the tree")
    endif()
    target_sources(${TARGET} PRIVATE $<TARGET_OBJECTS:${library}>)
    target_link_libraries(${TARGET} PRIVATE ${library})
  endforeach()
  target_sources(${TARGET} PRIVATE $<TARGET_OBJECTS:declarations_startup>)
endfunction()

# The libraries of the tree that the list above leaves out (every static
# library made in the project's directories, without the test helpers and
# the benchmarks): the run check program-libraries looks into each for a
# start-up initializer.
function(collect_tree_libraries DIRECTORY OUT)
  get_property(targets DIRECTORY ${DIRECTORY} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT target IN_LIST PROGRAM_LIBRARIES AND NOT target MATCHES "_testing$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${DIRECTORY} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    file(RELATIVE_PATH relative ${REALTIME3D_SOURCE_DIR} ${subdirectory})
    if(NOT relative MATCHES "^(bench|cmake)(/|$)")
      collect_tree_libraries(${subdirectory} below)
      list(APPEND found ${below})
    endif()
  endforeach()
  set(${OUT} ${found} PARENT_SCOPE)
endfunction()

if(REALTIME3D_TESTS AND TARGET realtime_app)
  add_executable(program_census ${CMAKE_CURRENT_LIST_DIR}/tests/census/program_census.cpp)
  link_program_libraries(program_census)
  target_link_libraries(program_census PRIVATE host_testing)

  set(checks ${CMAKE_CURRENT_LIST_DIR}/tests/run_program_checks.sh)
  foreach(check modules steady-frames gpu-emitter failing-module declaration-share unknown-modules)
    add_test(NAME realtime_app.${check}
             COMMAND ${checks} $<TARGET_FILE:realtime_app> ${check} $<TARGET_FILE:program_census>
                     $<TARGET_FILE:declaration_census>)
  endforeach()
  collect_tree_libraries(${REALTIME3D_SOURCE_DIR} left_out)
  set(left_out_files)
  foreach(library IN LISTS left_out)
    list(APPEND left_out_files $<TARGET_FILE:${library}>)
  endforeach()
  add_test(NAME realtime_app.program-libraries
           COMMAND ${checks} $<TARGET_FILE:realtime_app> program-libraries ${left_out_files})
  foreach(check modules steady-frames gpu-emitter failing-module declaration-share unknown-modules program-libraries)
    set_tests_properties(realtime_app.${check} PROPERTIES LABELS launch TIMEOUT 120)
  endforeach()
endif()
