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
  mesh_sampling
  online_base
  online_sdk
  online_platform
  mesh_editable
  cloth_collision
  cloth
  socket
  sprites
  geometry_sequence
  support
  media_exr
  media_image_sequence
  media_platform
  media_rsa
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
