# Compile and link settings shared by the main build and the ThreadSanitizer
# build (tests/tsan). Include it right after project().

# Line tables only (-g1) in optimised builds: backtraces and sanitizer reports
# keep their functions, files and lines, and the objects and links shrink.
# -DZARV_DEBUG_INFO=-g gives a debugger the variables and types as well.
set(ZARV_DEBUG_INFO "-g1" CACHE STRING "Debug information of RelWithDebInfo builds (-g1 line tables, -g full)")
if(ZARV_DEBUG_INFO)
  add_compile_options("$<$<CONFIG:RelWithDebInfo>:${ZARV_DEBUG_INFO}>")
endif()

# The fastest linker the machine has (setup.sh installs lld); the compiler's
# default when there is none. -DZARV_LINKER=bfd (or gold, lld, mold) picks one.
set(ZARV_LINKER "" CACHE STRING "Linker passed to -fuse-ld (empty: mold, then lld, when present)")
include(CheckLinkerFlag)
set(zarv_linkers ${ZARV_LINKER})
if(NOT zarv_linkers)
  set(zarv_linkers mold lld)
endif()
foreach(linker IN LISTS zarv_linkers)
  string(MAKE_C_IDENTIFIER "ZARV_HAVE_LD_${linker}" have)
  check_linker_flag(CXX "-fuse-ld=${linker}" ${have})
  if(${have})
    add_link_options(-fuse-ld=${linker})
    break()
  endif()
endforeach()
