# Installing the program as a desktop application (cmake --install) and the
# Debian package made from that tree (cpack -G DEB).
#
#   <prefix>/bin/kelto-vocatra, kelto-vocatra-host (when it is built)
#   <prefix>/share/kelto-vocatra/help/        the help document
#   <prefix>/share/applications/              the desktop entry
#   <prefix>/share/metainfo/                  the AppStream description
#   <prefix>/share/icons/hicolor/*/apps/      the icon, SVG and PNG sizes
#   <prefix>/share/man/man1/kelto-vocatra.1   the manual page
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
configure_file("${desktop_dir}/kelto-vocatra.1.in" "${PROJECT_BINARY_DIR}/desktop/kelto-vocatra.1" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/desktop/${VOCATRA_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${desktop_dir}/icons/${VOCATRA_APP_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 16 24 32 48 64 128 256)
  install(FILES "${desktop_dir}/icons/${size}/${VOCATRA_APP_ID}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${PROJECT_BINARY_DIR}/desktop/kelto-vocatra.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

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
# MP3 encoding runs the lame program.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lame")
set(CPACK_STRIP_FILES ON)
include(CPack)
