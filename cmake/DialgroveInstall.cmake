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

# The application with what a desktop needs to show and start it, and what software centres show
# of it.
if(TARGET dialgrove-companion)
  install(TARGETS dialgrove-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/src/app/dialgrove-companion.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/data/dialgrove-companion.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/dialgrove-companion.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/data/com.halvorsine.DialgroveCompanion.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # A template, not an entry in /etc/xdg/autostart: starting at login is each user's choice, which
  # the application's launch-at-login setting makes by copying it into ~/.config/autostart. The
  # application finds it in the share folder beside its own bin folder.
  install(FILES ${PROJECT_SOURCE_DIR}/data/dialgrove-companion-autostart.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dialgrove-companion/autostart
    RENAME dialgrove-companion.desktop)
endif()

# The package's copyright and changelog, where Debian's policy puts them (the changelog
# compressed like the man pages).
if(TARGET dialgrove OR TARGET dialgrove-companion)
  set(_changelog ${PROJECT_SOURCE_DIR}/data/package/changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_changelog} -DOUTPUT=${PROJECT_BINARY_DIR}/changelog.gz
      -P ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake
    DEPENDS ${_changelog} ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake VERBATIM)
  add_custom_target(dialgrove_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/data/package/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dialgrove-companion)
endif()

# A stripped install (`cmake --install --strip`, and the package) also drops the compiler's
# .comment and .note sections, as Debian's own packages are stripped.
if(CMAKE_STRIP)
  foreach(_binary dialgrove dialgrove-companion)
    if(TARGET ${_binary})
      install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${_binary}\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
    endif()
  endforeach()
endif()

set(CPACK_PACKAGE_NAME dialgrove-companion)
set(CPACK_PACKAGE_VENDOR "Dialgrove Companion")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the Zerin TX Bluetooth LE knob")
# The extended description as Debian writes it, lines of at most 80 characters; CPack puts the
# summary before it and indents each line by one space.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Dialgrove Companion keeps the display of the Zerin TX knob in step with the"
  "mixer of a Focusrite Scarlett 4th Gen interface: the monitor level, mute, dim"
  "and input gains are read from Focusrite Control 2 over its paired remote link"
  "(never changed) and shown on the knob with the channel names, the host status"
  "and the input meters. It republishes the knob's MIDI as an ALSA sequencer port,"
  "adopts and reconnects the knob, and provisions its Wi-Fi and firmware."
  "."
  "The package holds the tray application dialgrove-companion and the dialgrove"
  "command, which runs each part headless and decodes what the companion"
  "exchanges.")
set(DIALGROVE_PACKAGE_CONTACT "Dialgrove Companion developers <dev@dialgrove.invalid>"
  CACHE STRING "The Maintainer field of the Debian package: a name and a mail address")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIALGROVE_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries the binaries without their debug information.
set(CPACK_STRIP_FILES ON)
# The dependencies are those of the libraries the binaries link, as dpkg-shlibdeps finds them,
# and what is loaded or talked to at run time, which it cannot see:
# - the QML modules the popover imports, with the modules they import in turn (InstallTest.py
#   derives them from the QML with tests/build/qml_packages.py and fails on one missing here);
# - BlueZ, the only way to the knob.
# PackageTest.py starts the package in a root that holds only these and Debian's essentials.
set(DIALGROVE_PACKAGE_DEPENDS
  qml6-module-qtqml
  qml6-module-qtqml-models
  qml6-module-qtqml-workerscript
  qml6-module-qtquick
  qml6-module-qtquick-controls
  qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes
  qml6-module-qtquick-templates
  qml6-module-qtquick-window
  bluez)
list(JOIN DIALGROVE_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
find_program(DIALGROVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DIALGROVE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# What the companion runs when it is there: Avahi finds Focusrite Control 2 (avahi-browse asks
# the daemon), NetworkManager's nmcli reads the Wi-Fi network name, iw names the Wi-Fi device.
set(DIALGROVE_PACKAGE_RECOMMENDS
  avahi-daemon
  avahi-utils
  network-manager
  iw)
list(JOIN DIALGROVE_PACKAGE_RECOMMENDS ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
set(CPACK_GENERATOR DEB)
include(CPack)
