# The Windows build's libraries: soxr, mp3lame and mpg123 from the prefix that
# scripts/build-windows cross-builds, under the names the Linux build gets from
# pkg-config (PkgConfig::SOXR, ::LAME, ::MPG123), and the system libraries of
# the platform layer.
if(NOT VOCATRA_WIN_DEPS OR NOT EXISTS "${VOCATRA_WIN_DEPS}/include/soxr.h")
  message(FATAL_ERROR "VOCATRA_WIN_DEPS must name the prefix of the cross-built "
    "soxr, lame and mpg123 (scripts/build-windows builds it); it is '${VOCATRA_WIN_DEPS}'")
endif()

# A new prefix (a new stamp of the cache) makes every earlier answer stale.
if(NOT "${VOCATRA_WIN_DEPS}" STREQUAL "${VOCATRA_WIN_DEPS_SEARCHED}")
  foreach(var SOXR_INCLUDE_DIR SOXR_LIBRARY LAME_INCLUDE_DIR LAME_LIBRARY MPG123_INCLUDE_DIR MPG123_LIBRARY GTest_DIR)
    unset(${var} CACHE)
  endforeach()
  set(VOCATRA_WIN_DEPS_SEARCHED "${VOCATRA_WIN_DEPS}" CACHE INTERNAL "")
endif()

function(vocatra_win_dep target header lib)
  find_path(${target}_INCLUDE_DIR ${header} PATHS "${VOCATRA_WIN_DEPS}/include" NO_DEFAULT_PATH)
  find_library(${target}_LIBRARY NAMES ${lib} PATHS "${VOCATRA_WIN_DEPS}/lib" NO_DEFAULT_PATH)
  if(NOT ${target}_INCLUDE_DIR OR NOT ${target}_LIBRARY)
    message(FATAL_ERROR "${header} or lib${lib}.a missing in ${VOCATRA_WIN_DEPS}")
  endif()
  add_library(PkgConfig::${target} STATIC IMPORTED GLOBAL)
  set_target_properties(PkgConfig::${target} PROPERTIES
    IMPORTED_LOCATION "${${target}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${${target}_INCLUDE_DIR}")
endfunction()

vocatra_win_dep(SOXR soxr.h soxr)
vocatra_win_dep(LAME lame/lame.h mp3lame)
vocatra_win_dep(MPG123 mpg123.h mpg123)
# libmpg123 joins its wide file names with the shell's path functions.
set_property(TARGET PkgConfig::MPG123 APPEND PROPERTY INTERFACE_LINK_LIBRARIES shlwapi)
# lame.h is included as <lame/lame.h> or, as pkg-config has it on Linux, <lame.h>.
set_property(TARGET PkgConfig::LAME APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES "${VOCATRA_WIN_DEPS}/include/lame")

# The encoder program the MP3 step runs, from the same cache.
set(VOCATRA_WIN_LAME_EXE "${VOCATRA_WIN_DEPS}/bin/lame.exe")

# COM (ole32), the property keys and interface IDs (uuid), the audio
# threads' scheduling class (avrt) and the kernel-streaming format GUIDs
# (ksuser).
set(VOCATRA_SYSTEM_LIBS ole32 uuid avrt ksuser)

# Test and tool programs carry their runtime (libstdc++, libgcc, winpthread)
# inside, so that they run under Wine with no DLL beside them.
set(VOCATRA_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# M_PI and its kin under -std=c++20.
add_compile_definitions(_USE_MATH_DEFINES)

# Qt 6 cross-built by scripts/build-windows into a prefix of its own, passed
# as VOCATRA_WIN_QT; without it the window is not built. Its tools (moc, uic,
# rcc) are the build machine's own Qt 6 of the same version.
set(VOCATRA_WIN_QT "" CACHE PATH "Prefix of the cross-built Qt 6 (empty: no window)")
if(VOCATRA_WIN_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VOCATRA_WIN_QT}")
  set(QT_HOST_PATH "/usr" CACHE PATH "The build machine's Qt 6, whose tools the cross-built one runs")
  set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE_HOST}/cmake" CACHE PATH "")
  if(NOT EXISTS "${QT_HOST_PATH_CMAKE_DIR}/Qt6HostInfo")
    set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake" CACHE PATH "" FORCE)
  endif()
endif()
