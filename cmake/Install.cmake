# Installing the program as a desktop application (cmake --install) and the
# Debian package made from that tree (cpack -G DEB); on Windows, the program
# folder that scripts/package-windows turns into an installer.
#
# Linux:
#   <prefix>/bin/kelto-vocatra, kelto-vocatra-host (when it is built)
#   <prefix>/share/kelto-vocatra/help/        the help document
#   <prefix>/share/applications/              the desktop entry
#   <prefix>/share/metainfo/                  the AppStream description
#   <prefix>/share/icons/hicolor/*/apps/      the icon, SVG and PNG sizes
#   <prefix>/share/man/man1/                  kelto-vocatra.1.gz, kelto-vocatra-host.1.gz
#   <prefix>/share/doc/kelto-vocatra/         copyright, changelog.gz
#
# Windows: one program folder, everything flat in the prefix, as the program
# looks for it beside itself:
#   kelto-vocatra.exe, kelto-vocatra-host.exe, lame.exe
#   help/                                  the help document (help/index.html)
#   Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the MinGW runtime DLLs
#   platforms/qwindows.dll, styles/qwindowsvistastyle.dll
# Qt looks for its plugins in the program's own folder too (beside Qt's
# built-in plugin path, which names the build machine's cache and is not
# there), so the plugin folders beside the exe need no qt.conf. The program
# keeps its settings and logs in that folder when it may write there, else
# per user: nothing of that is installed. VOCATRA_DATA_FROM_BIN (below) is
# left at its default: the Linux data folder that marks an installed tree
# (whose settings then go per user) is never part of a Windows program
# folder, so that folder is judged by whether it may be written alone.
if(WIN32)
  if(TARGET kelto-vocatra)
    install(TARGETS kelto-vocatra RUNTIME DESTINATION .)
  endif()
  if(TARGET kelto-vocatra-host)
    install(TARGETS kelto-vocatra-host RUNTIME DESTINATION .)
  endif()
  install(PROGRAMS "${VOCATRA_WIN_LAME_EXE}" DESTINATION .)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/app/help/" DESTINATION help)
  # What the window needs at run time: Qt's DLLs and plugins from the
  # cross-built Qt, and the C++ runtime that they and the window share (the
  # host tool and lame.exe carry theirs inside).
  if(TARGET kelto-vocatra AND VOCATRA_WIN_QT)
    foreach(module Core Gui Widgets)
      install(FILES "${VOCATRA_WIN_QT}/bin/Qt6${module}.dll" DESTINATION .)
    endforeach()
    install(FILES "${VOCATRA_WIN_QT}/plugins/platforms/qwindows.dll" DESTINATION platforms)
    install(FILES "${VOCATRA_WIN_QT}/plugins/styles/qwindowsvistastyle.dll" DESTINATION styles)
    # libstdc++, libgcc_s and winpthread, as the window's build found them
    # beside the compiler (src/app/CMakeLists.txt).
    if(NOT VOCATRA_WIN_RUNTIME_DLLS)
      message(FATAL_ERROR "VOCATRA_WIN_RUNTIME_DLLS is empty: the window's build names the MinGW runtime DLLs")
    endif()
    install(FILES ${VOCATRA_WIN_RUNTIME_DLLS} DESTINATION .)
  endif()
  # The versions that scripts/package-windows gives the installer.
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/package-windows.txt" CONTENT
    "version=${PROJECT_VERSION}\nfile_version=${VOCATRA_FILE_VERSION}\n")
  return()
endif()

include(GNUInstallDirs)

set(VOCATRA_APP_ID "com.brenwick.KeltoVocatra")
set(VOCATRA_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/kelto-vocatra")

# The program finds its data from its own folder, so the installed tree can be
# moved as a whole (cmake --install --prefix, a package's own prefix).
file(RELATIVE_PATH data_from_bin "/root/${CMAKE_INSTALL_BINDIR}" "/root/${VOCATRA_INSTALL_DATADIR}")
target_compile_definitions(vocatra_diag PRIVATE VOCATRA_DATA_FROM_BIN="${data_from_bin}/")

if(NOT TARGET kelto-vocatra)
  return()
endif()

set(desktop_dir "${PROJECT_SOURCE_DIR}/desktop")

install(TARGETS kelto-vocatra RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET kelto-vocatra-host)
  install(TARGETS kelto-vocatra-host RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/app/help/" DESTINATION "${VOCATRA_INSTALL_DATADIR}/help")
install(FILES "${desktop_dir}/${VOCATRA_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# The site and the version come from the build's settings.
configure_file("${desktop_dir}/${VOCATRA_APP_ID}.metainfo.xml.in" "${PROJECT_BINARY_DIR}/desktop/${VOCATRA_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/desktop/${VOCATRA_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${desktop_dir}/icons/${VOCATRA_APP_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 16 24 32 48 64 128 256)
  install(FILES "${desktop_dir}/icons/${size}/${VOCATRA_APP_ID}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

# Manual pages and the changelog go compressed, as Debian wants them (gzip -n:
# no name or time stamp, so the same sources give the same bytes). Made with
# the program, so that every build that installs it has them.
set(gzipped)
set(man_pages kelto-vocatra)
if(TARGET kelto-vocatra-host)
  list(APPEND man_pages kelto-vocatra-host)
endif()
foreach(page ${man_pages})
  configure_file("${desktop_dir}/${page}.1.in" "${PROJECT_BINARY_DIR}/desktop/${page}.1" @ONLY)
  list(APPEND gzipped "${page}.1")
endforeach()
configure_file("${desktop_dir}/changelog" "${PROJECT_BINARY_DIR}/desktop/changelog" COPYONLY)
list(APPEND gzipped changelog)
set(gzipped_files)
foreach(name ${gzipped})
  set(in "${PROJECT_BINARY_DIR}/desktop/${name}")
  add_custom_command(OUTPUT "${in}.gz" COMMAND gzip -9 -n -f -k "${in}" DEPENDS "${in}" VERBATIM)
  list(APPEND gzipped_files "${in}.gz")
endforeach()
add_custom_target(vocatra_docs ALL DEPENDS ${gzipped_files})
add_dependencies(kelto-vocatra vocatra_docs)
foreach(page ${man_pages})
  install(FILES "${PROJECT_BINARY_DIR}/desktop/${page}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
set(VOCATRA_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/kelto-vocatra")
install(FILES "${desktop_dir}/copyright" "${PROJECT_BINARY_DIR}/desktop/changelog.gz"
        DESTINATION "${VOCATRA_INSTALL_DOCDIR}")

# The Debian package: scripts/package builds it from a Release tree.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kelto-vocatra")
set(CPACK_PACKAGE_VENDOR "Brenwick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Brenwick <support@brenwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Records several audio devices at once")
set(CPACK_PACKAGE_DESCRIPTION
  "Kelto Vocatra records every ticked microphone, line input and the sound the
computer plays, each into its own WAV file at the same time; then merges them
into one file or keeps them apart, encodes MP3 with lame and plays them back.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# MP3 encoding runs the lame program; the folder and help links open
# through xdg-open (without it they fall back to a browser or do nothing).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lame")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
