# Helpers shared by the subsystem folders. Sources are picked up by glob so that
# adding a unit to a subsystem needs no edit here.

# vocatra_library(<target> <folder> [DEPS <targets...>])
# A static library of every .cpp directly in <folder>; empty folders make no target.
function(vocatra_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_compile_options(${target} PRIVATE ${VOCATRA_WARNINGS})
  target_include_directories(${target} PUBLIC "${folder}")
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# The engine libraries that exist, in link order (dependents first).
function(vocatra_engine_libs out)
  set(libs)
  foreach(lib vocatra_post vocatra_capture vocatra_audio vocatra_platform vocatra_diag vocatra_os)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
