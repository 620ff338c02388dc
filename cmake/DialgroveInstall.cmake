# What `cmake --install` puts on a machine, and the Debian package CPack builds from it
# (`cpack -G DEB` in a release build folder; scripts/package does both). Included after src/, so
# the executables are known. The stand-ins in tools/ are test peers, not part of the product, and
# stay out.
include(GNUInstallDirs)

if(TARGET dialgrove)
  install(TARGETS dialgrove RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/src/app/dialgrove.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Where Debian's bash-completion and zsh look for a command's completion.
  install(FILES ${PROJECT_BINARY_DIR}/src/app/completions/dialgrove
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${PROJECT_BINARY_DIR}/src/app/completions/_dialgrove
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()

# The application with what a desktop needs to show and start it. A desktop file or an icon the
# application's own sources carry (anywhere below src/) wins over the ones in data/.
if(TARGET dialgrove-companion)
  install(TARGETS dialgrove-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  file(GLOB_RECURSE _app_desktop ${PROJECT_SOURCE_DIR}/src/dialgrove-companion.desktop)
  file(GLOB_RECURSE _app_icon ${PROJECT_SOURCE_DIR}/src/dialgrove-companion.svg)
  if(NOT _app_desktop)
    set(_app_desktop ${PROJECT_SOURCE_DIR}/data/dialgrove-companion.desktop)
  endif()
  if(NOT _app_icon)
    set(_app_icon ${PROJECT_SOURCE_DIR}/data/icons/dialgrove-companion.svg)
  endif()
  list(GET _app_desktop 0 _app_desktop)
  list(GET _app_icon 0 _app_icon)
  install(FILES ${_app_desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    RENAME dialgrove-companion.desktop)
  install(FILES ${_app_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME dialgrove-companion.svg)
  # A template, not an entry in /etc/xdg/autostart: starting at login is each user's choice, which
  # the application's launch-at-login setting makes by copying it into ~/.config/autostart.
  install(FILES ${PROJECT_SOURCE_DIR}/data/dialgrove-companion-autostart.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dialgrove-companion/autostart
    RENAME dialgrove-companion.desktop)
endif()

set(CPACK_PACKAGE_NAME dialgrove-companion)
set(CPACK_PACKAGE_VENDOR "Dialgrove Companion")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the Zerin TX Bluetooth LE knob")
set(CPACK_PACKAGE_DESCRIPTION
  "Keeps the display of the Zerin TX knob in step with the mixer of a Focusrite Scarlett 4th Gen \
interface (read over Focusrite Control 2's remote link), republishes the knob's MIDI as a virtual \
port, and provisions its Wi-Fi and firmware. Includes the dialgrove diagnostics command.")
set(DIALGROVE_PACKAGE_MAINTAINER "Dialgrove Companion developers"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIALGROVE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries the binaries without their debug information.
set(CPACK_STRIP_FILES ON)
# The dependencies are those of the libraries the binaries link, as dpkg-shlibdeps finds them.
find_program(DIALGROVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DIALGROVE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Bluetooth and finding Focusrite Control 2 go through system daemons at run time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bluez, avahi-daemon")
set(CPACK_GENERATOR DEB)
include(CPack)
