# Warnings for our own code; third-party headers come in as SYSTEM.
add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-missing-field-initializers>)

# Line tables only (-g1) for every object of a RelWithDebInfo build:
# backtraces, sanitizer reports and gdb's bt still name function, file and
# line, and the product's objects compile in three quarters of the time of
# full -g (variables and types are what -g adds).
set(QV_DEBUG_FLAGS "-g1" CACHE STRING "Debug information flags for RelWithDebInfo objects (-g for full)")
if(QV_DEBUG_FLAGS)
  separate_arguments(qv_debug_flags UNIX_COMMAND "${QV_DEBUG_FLAGS}")
  add_compile_options("$<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:${qv_debug_flags}>")
endif()

option(QV_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
option(QV_TSAN "Build with ThreadSanitizer" OFF)
if(QV_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz builds instrument everything for coverage; the fuzz binaries add the
# libFuzzer driver at link time.
option(QV_FUZZ "Build libFuzzer targets (needs clang)" OFF)
if(QV_FUZZ)
  # clang 14 cannot emit UBSan's function-type check for coroutine frames
  # under coverage instrumentation ("difference across sections").
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the large test executables two to three times faster than the
# default linker.
option(QV_USE_LLD "Link with lld when the compiler can" ON)
if(QV_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QV_HAVE_LLD)
  if(QV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
    # Linked test executables carry the debug information of every library
    # they link; compressed (lld does it on all cores) a build tree needs
    # less than half the disk for a fraction of a second per link.
    check_linker_flag(CXX "-fuse-ld=lld;-Wl,--compress-debug-sections=zlib" QV_HAVE_LLD_ZLIB)
    if(QV_HAVE_LLD_ZLIB)
      add_link_options(-Wl,--compress-debug-sections=zlib)
    endif()
  endif()
endif()

# Static component libraries are thin archives: they name their objects
# instead of copying them, which halves what a build tree holds and makes
# archiving a matter of writing an index.
set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
