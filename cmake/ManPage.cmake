# Fills the man page template: cmake -DTEMPLATE=... -DCOMMANDS=... -DVERSION=... -DOUTPUT=... -P
# The commands are spliced as text, so nothing in them is read as a CMake variable.
file(READ "${TEMPLATE}" _page)
file(READ "${COMMANDS}" _commands)
string(REPLACE "@DIALGROVE_VERSION@" "${VERSION}" _page "${_page}")
string(REPLACE "@DIALGROVE_MAN_COMMANDS@\n" "${_commands}" _page "${_page}")
file(WRITE "${OUTPUT}" "${_page}")
# Installed compressed, as Debian's policy asks of manual pages.
file(ARCHIVE_CREATE OUTPUT "${OUTPUT}.gz" PATHS "${OUTPUT}" FORMAT raw COMPRESSION GZip)
