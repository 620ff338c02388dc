# Every target of the project links dialgrove_warnings so one switch governs -Werror.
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
