# The layers of src/ as libraries, each seeing only the include roots it may use.
#
# Includes are written from src/ ("core/Hex.h", "platform/UserDefaults.h",
# "platform/linux/UserDefaults.h"), so src/ itself as an include root would expose every layer to
# every other. Instead each layer gets a root of its own in the build folder that holds links to
# its files only, and exports it to whatever links the layer: runtime sees core because it links
# core, and companion does not see platform/linux because it does not link that backend.
set(DIALGROVE_INCLUDE_ROOTS "${PROJECT_BINARY_DIR}/include-roots")

# Makes `link` a symbolic link to `target` unless it already is one.
function(_dialgrove_symlink target link)
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" _current)
    if(_current STREQUAL "${target}")
      return()
    endif()
    file(REMOVE "${link}")
  elseif(IS_DIRECTORY "${link}")
    # A folder of header links from an earlier layout; it holds only links this file made.
    file(REMOVE_RECURSE "${link}")
  endif()
  get_filename_component(_parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${_parent}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
endfunction()

# Builds the include root of src/<folder> and sets `out` to it. The folder is linked whole, or with
# HEADERS_ONLY one link per header of its own, so that its subfolders (platform/'s backends) stay
# out of sight; new headers are picked up on the next build through the CONFIGURE_DEPENDS glob.
function(_dialgrove_include_root out folder)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "HEADERS_ONLY" "" "")
  string(REPLACE "/" "_" _name "${folder}")
  set(_root "${DIALGROVE_INCLUDE_ROOTS}/${_name}")
  set(_src "${PROJECT_SOURCE_DIR}/src/${folder}")
  if(NOT _arg_HEADERS_ONLY)
    _dialgrove_symlink("${_src}" "${_root}/${folder}")
  else()
    file(GLOB _headers CONFIGURE_DEPENDS "${_src}/*.h")
    file(MAKE_DIRECTORY "${_root}/${folder}")
    # Drop links to headers that were removed or renamed.
    file(GLOB _links LIST_DIRECTORIES true "${_root}/${folder}/*")
    foreach(_link ${_links})
      get_filename_component(_file "${_link}" NAME)
      if(NOT EXISTS "${_src}/${_file}" OR IS_DIRECTORY "${_src}/${_file}")
        file(REMOVE "${_link}")
      endif()
    endforeach()
    foreach(_header ${_headers})
      get_filename_component(_file "${_header}" NAME)
      _dialgrove_symlink("${_header}" "${_root}/${folder}/${_file}")
    endforeach()
  endif()
  set(${out} "${_root}" PARENT_SCOPE)
endfunction()

# Collects the sources of one folder so that a new component is picked up without editing CMake.
function(dialgrove_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# dialgrove_layer(<target> <folder under src/> [HEADERS_ONLY]): a library built from every .cpp in
# the folder, header-only while the folder has none, exporting the folder's include root.
function(dialgrove_layer name folder)
  _dialgrove_include_root(_root "${folder}" ${ARGN})
  dialgrove_sources(_srcs "${PROJECT_SOURCE_DIR}/src/${folder}")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC "${_root}")
    target_link_libraries(${name} PRIVATE dialgrove_warnings)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${_root}")
  endif()
endfunction()

# dialgrove_executable_root(<target> <folder under src/>): gives an executable in src/<folder>
# (app/, ui/) its own folder's include root.
function(dialgrove_executable_root name folder)
  _dialgrove_include_root(_root "${folder}")
  target_include_directories(${name} PRIVATE "${_root}")
endfunction()

# Links dependencies PUBLIC or INTERFACE, whichever the layer's library kind allows.
function(dialgrove_link name)
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()
