# Fills the man page template: cmake -DTEMPLATE=... -DCOMMANDS=... -DVERSION=... -DOUTPUT=... -P
# The commands are spliced as text, so nothing in them is read as a CMake variable.
file(READ "${TEMPLATE}" _page)
file(READ "${COMMANDS}" _commands)
string(REPLACE "@DIALGROVE_VERSION@" "${VERSION}" _page "${_page}")
string(REPLACE "@DIALGROVE_MAN_COMMANDS@\n" "${_commands}" _page "${_page}")
file(WRITE "${OUTPUT}" "${_page}")
# Installed compressed, as Debian's policy asks of manual pages.
include(${CMAKE_CURRENT_LIST_DIR}/Gzip.cmake)
dialgrove_gzip("${OUTPUT}" "${OUTPUT}.gz")
