# Helpers shared by every area of the tree.

# Warnings for the project's own code (never -Werror: JUCE headers warn on GCC 12).
# clang's -Wall holds three that GCC's leaves out and that the object model
# meets by design (a listener overload beside its base's, a template whose
# methods override for some bases only, a few fields that nothing reads yet):
# both compilers warn alike.
set(ZARV_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND ZARV_WARNINGS -Wno-overloaded-virtual -Wno-inconsistent-missing-override -Wno-unused-private-field)
endif()
function(zarv_warnings target)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE ${ZARV_WARNINGS})
  endif()
endfunction()

# Unity batches, for the test programs, the ThreadSanitizer build (tests/tsan),
# the framework library's upper areas (core/CMakeLists.txt), the client library,
# the server and the updater's own sources: the sources of one folder are compiled
# together in one batch (ZARV_UNITY_BATCHES splits a folder into more), so the
# headers and templates they share are compiled once per folder instead of once
# per file. (A static library's batch is one archive member: a program that
# needs one file of it takes the whole batch, with every file's references. So
# the framework's areas that the updater and the other programs without the
# named descriptor instances link compile file by file.) A file's batch follows
# from its own name only: a file added later joins one batch and moves no other
# file. Names local to a file (anonymous namespaces, statics, macros) are seen
# by the files after it in its batch, and from inside a later file's anonymous
# namespace they hide a like-named function of the enclosing namespace: give
# file-local helpers names of their own. A file that cannot share (a name
# clashing with another file's of its batch) is listed in ZARV_UNITY_ALONE and
# compiled on its own, as are files with compile options of their own, the
# named descriptor instances and files with a start-up flag (a file-local
# "[[maybe_unused]] const bool" such as builtAtStartUp, whose name every such
# file repeats: ZARV_UNITY_ALONE_TEXT).
# -DZARV_UNITY_BUILD=OFF compiles every file on its own.
option(ZARV_UNITY_BUILD "Compile the test programs, the framework's upper areas, the client library, the server, the updater's sources, the schema sources and the ThreadSanitizer build in unity batches" ON)
set(ZARV_UNITY_BATCHES 1)
set(ZARV_UNITY_ALONE
  "DescriptorInstances\\.cpp$"
  "/core/Storage/StoredFile\\.cpp$"   # lastEntryIsObjectInfo, as in StorableObjectBase.cpp
  "/core/Engine/SystemCost\\.cpp$"    # its own clampToInt32 beside Calypter::clampToInt32
  "/core/SubRate/Components/Modulator/DynamicVoiceModulator\\.cpp$"   # laneZeroOnly
  "/core/Performance/Performance\\.cpp$"                                # sustainController
  "/core/Performance/Voices/TimbreVoiceAllocator\\.cpp$"              # noteOf, velocityOf, foldNote, as in Voice.cpp
  "/core/SubRate/Components/RhythmicStepGenerator/StepSeqLane\\.cpp$"   # stepValueOf
  "/core/SubRate/Components/RhythmicStepGenerator/TimingStepList\\.cpp$" # voiceValue
  "/tests/app/AppTestSupport\\.cpp$"  # X11's macros
  "/Platform/QueuedXEvents\\.cpp$"   # X11's macros
  "/Platform/WindowManager\\.cpp$"   # X11's macros
  )
set(ZARV_UNITY_ALONE_TEXT "\\[\\[maybe_unused\\]\\] (static )?const bool|builtAtStartUp")

# zarv_unity_batches(<target> <base dir> <sources>...)
function(zarv_unity_batches target dir)
  if(NOT ZARV_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A batch includes its files, so GCC would warn about their anonymous
  # namespace types as if they were in a header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  foreach(source IN LISTS ARGN)
    set(alone FALSE)
    foreach(pattern IN LISTS ZARV_UNITY_ALONE)
      if(source MATCHES "${pattern}")
        set(alone TRUE)
      endif()
    endforeach()
    # Generated sources (protobuf's, which repeat their file-local names)
    # compile on their own; they need not exist yet when configuring.
    if(source MATCHES "^${CMAKE_BINARY_DIR}/")
      set(alone TRUE)
    endif()
    if(NOT alone)
      file(STRINGS ${source} hits REGEX "${ZARV_UNITY_ALONE_TEXT}" LIMIT_COUNT 1)
      if(hits)
        set(alone TRUE)
      endif()
    endif()
    if(alone)
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    file(RELATIVE_PATH rel ${dir} ${source})
    get_filename_component(folder "${rel}" DIRECTORY)
    get_filename_component(name "${rel}" NAME)
    string(MD5 hash "${name}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR batch "0x${hash} % ${ZARV_UNITY_BATCHES}")
    string(MAKE_C_IDENTIFIER "${folder}_${batch}" group)
    set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${group})
  endforeach()
endfunction()

# zarv_area_library(<name> DIR <dir> [EXCLUDE <regex>...] [LIBS <libs>...])
# One library per area of the tree; its sources are the .cpp files below DIR.
# An area with no sources yet is an INTERFACE library that forwards LIBS.
function(zarv_area_library name)
  cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${ARG_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    zarv_warnings(${name})
    # The first area library (calypter_core) precompiles the headers for all.
    get_property(pch_owner GLOBAL PROPERTY ZARV_LIBRARY_PCH)
    if(pch_owner)
      zarv_precompiled_headers(${name} FROM ${pch_owner})
    else()
      zarv_precompiled_headers(${name})
      set_property(GLOBAL PROPERTY ZARV_LIBRARY_PCH ${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# Precompiled headers: the third-party headers that most files of the framework
# and of the tests include, compiled once for the libraries (by calypter_core,
# the others reuse it), once for the tests (tests/CMakeLists.txt) and once for
# the framework's objects of the ThreadSanitizer build (tests/tsan). They hold
# no header of the project's own, so an edit recompiles what includes it, as
# without them. -DZARV_PCH=OFF compiles without, so that a missing include
# shows.
option(ZARV_PCH "Precompile the common third-party headers" ON)
set(ZARV_PCH_HEADERS
  <algorithm> <array> <atomic> <cmath> <condition_variable> <cstddef> <cstdint> <cstdlib>
  <functional> <limits> <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>
  <boost/container/flat_set.hpp>
  <google/protobuf/arena.h> <google/protobuf/arenastring.h> <google/protobuf/extension_set.h>
  <google/protobuf/generated_message_reflection.h> <google/protobuf/generated_message_util.h>
  <google/protobuf/io/coded_stream.h> <google/protobuf/message.h>
  <Poco/Path.h> <Poco/UUID.h>)

# zarv_precompiled_headers(<target> [FROM <owner>] [HEADERS <headers>...])
# Precompiles ZARV_PCH_HEADERS and HEADERS for the target, or reuses those of
# the owner. With the compiler cache it passes what ccache needs to cache such
# compiles (the sloppiness is in scripts/lib/env.sh).
function(zarv_precompiled_headers target)
  cmake_parse_arguments(ARG "" "FROM" "HEADERS" ${ARGN})
  if(NOT ZARV_PCH)
    return()
  endif()
  if(ARG_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${ZARV_PCH_HEADERS} ${ARG_HEADERS})
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
  # clang records the headers' times in the header it precompiles and refuses
  # it once they differ, which they do for ccache's copy: leave them out.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()
