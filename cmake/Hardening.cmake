# The hardening Debian builds its packages with (what dpkg-buildflags gives with hardening=+all):
# fortified libc calls, stack protection, position-independent executables, and a read-only
# relocation table resolved at start (-z relro -z now). On for the optimised build that is
# packaged (the release preset); _FORTIFY_SOURCE needs the optimiser, and the sanitizer builds
# bring checks of their own, so the other presets leave it off.
option(DIALGROVE_HARDENING "Build with the hardening flags of a Debian package" OFF)

if(DIALGROVE_HARDENING)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(FATAL_ERROR "DIALGROVE_HARDENING needs an optimised build (_FORTIFY_SOURCE)")
  endif()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # A compiler that defines another level already gets it replaced, not warned about.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
    -fstack-clash-protection -Wformat -Werror=format-security)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
