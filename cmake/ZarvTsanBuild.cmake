# Settings of the ThreadSanitizer builds that compile a part of the tree over
# the libraries of a main build (ZARV_MAIN_BUILD): C++17, RelWithDebInfo at -O1, the
# compiler cache, -fsanitize=thread for everything compiled here, and the
# debug information and linker of the main build (ZarvToolchain).
# Include it right after project().
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
if(NOT ZARV_MAIN_BUILD)
  message(FATAL_ERROR "Set ZARV_MAIN_BUILD to a configured and built main build folder")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# -O1 (after RelWithDebInfo's -O2, so it wins): the instrumented code is
# optimised enough for the checks' threads, and compiles faster.
add_compile_options(-fsanitize=thread -g -O1)
add_link_options(-fsanitize=thread)
include(${CMAKE_CURRENT_LIST_DIR}/ZarvToolchain.cmake)
