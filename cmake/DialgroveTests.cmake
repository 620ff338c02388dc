# Test and benchmark data lives in the repository, so a checkout on its own builds and passes.
set(DIALGROVE_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

# One GoogleTest executable per test folder; every test carries the folder's layer label. A test
# sees the include roots of what it links, its own folder and tests/support.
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
    DIALGROVE_TEST_DATA_DIR="${DIALGROVE_TEST_DATA_DIR}")
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
