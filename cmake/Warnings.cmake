# Every target of the project calls dialgrove_warnings() so one switch governs -Werror.
add_library(dialgrove_warnings INTERFACE)
target_compile_options(dialgrove_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wconversion
  -Wsign-conversion -Wimplicit-fallthrough)
if(DIALGROVE_WERROR)
  target_compile_options(dialgrove_warnings INTERFACE -Werror)
endif()
# GCC 12's flow-based bounds checks report false positives inside libstdc++'s vector and string
# code once inlining is on (GCC bugs 105329, 107138, 107852); they stay on in debug builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  target_compile_options(dialgrove_warnings INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict>)
endif()

# Collects the sources of one folder so that a new component is picked up without editing CMake.
function(dialgrove_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# The shared benchmark and test data; overridable for checkouts (such as git worktrees) that do
# not sit beside it.
set(DIALGROVE_SHARED_DATA_DIR "${PROJECT_SOURCE_DIR}/../shared/data" CACHE PATH
  "Folder of the shared test and benchmark data")

# One GoogleTest executable per test folder; every test carries the folder's layer label.
function(dialgrove_test_folder name label)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main dialgrove_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    DIALGROVE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DIALGROVE_SHARED_DATA_DIR="${DIALGROVE_SHARED_DATA_DIR}")
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# A layer library built from every .cpp in its folder; header-only while the folder has none.
function(dialgrove_layer name dir)
  dialgrove_sources(_srcs ${dir})
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PRIVATE dialgrove_warnings)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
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
