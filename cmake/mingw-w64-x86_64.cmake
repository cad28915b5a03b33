# Cross-building for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers: std::thread and std::mutex need the winpthread threading model).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVOCATRA_WIN_DEPS=<prefix of the cross-built libraries> ...
#
# scripts/build-windows builds that prefix and passes it. Test programs run
# under Wine through CMAKE_CROSSCOMPILING_EMULATOR, each build folder with a
# Wine prefix of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOCATRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOCATRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOCATRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOCATRA_MINGW_TRIPLE}-windres)

# The dependency prefix reaches try_compile projects too.
set(VOCATRA_WIN_DEPS "" CACHE PATH "Prefix of the cross-built soxr, lame and mpg123")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOCATRA_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VOCATRA_MINGW_TRIPLE})
if(VOCATRA_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VOCATRA_WIN_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
