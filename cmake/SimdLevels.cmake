# Kernel bodies built once per processor level.
#
# simd_level_bodies(<target> SOURCES <files...> [DEPS <targets...>])
#
# Compiles every listed body source five times, once for each processor level
# that has bodies, with that level's instruction-set flags and the definition
# SIMD_LEVEL=<level>, and adds the objects to <target>:
#
#   level 0  SSE2                         -march=x86-64
#   level 1  SSE4.1                       -msse4.1
#   level 2  AVX (8 lanes)                -mavx
#   level 3  AVX2 with FMA and F16C       -mavx2 -mfma -mf16c
#   level 5  AVX-512 F/DQ/CD/BW/VL        -mavx512f/dq/cd/bw/vl -mfma -mf16c
#
# (Level 4 processors run the level-3 bodies, so there is no level-4 build.)
# A body source includes kernels/physics/simd_lanes.h and puts everything it
# defines inside SIMD_LEVEL_NAMESPACE: the inline helpers of each level then
# carry their level's namespace, and the linker can never merge the AVX-512
# copy of a helper with the SSE2 one. The dispatchers (ordinary sources of the
# target) stay at the baseline flags.
include_guard(DIRECTORY)

set(SIMD_BODY_LEVELS 0 1 2 3 5)
set(SIMD_LEVEL_FLAGS_0 -march=x86-64)
set(SIMD_LEVEL_FLAGS_1 -march=x86-64 -msse4.1)
set(SIMD_LEVEL_FLAGS_2 -march=x86-64 -mavx)
set(SIMD_LEVEL_FLAGS_3 -march=x86-64 -mavx2 -mfma -mf16c)
set(SIMD_LEVEL_FLAGS_5 -march=x86-64 -mavx512f -mavx512dq -mavx512cd -mavx512bw -mavx512vl
                       -mfma -mf16c)

function(simd_level_bodies TARGET)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  foreach(level IN LISTS SIMD_BODY_LEVELS)
    set(objects ${TARGET}_simd_level${level})
    add_library(${objects} OBJECT ${ARG_SOURCES})
    project_unity_build(${objects})
    target_compile_options(${objects} PRIVATE ${SIMD_LEVEL_FLAGS_${level}})
    target_compile_definitions(${objects} PRIVATE SIMD_LEVEL=${level})
    # Kernel bodies are numeric loops through and through.
    project_sanitized_optimized(${objects})
    if(ARG_DEPS)
      target_link_libraries(${objects} PRIVATE ${ARG_DEPS})
    endif()
    target_sources(${TARGET} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
endfunction()
