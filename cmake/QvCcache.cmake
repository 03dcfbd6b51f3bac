# Use ccache when present. CI builds a fresh clone in another folder on the
# same machine; base_dir at the source root plus no hashing of the working
# directory lets that build hit the cache filled by earlier builds.
find_program(QV_CCACHE ccache)
if(QV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(QV_CCACHE_ENV
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_COMPILERCHECK=content)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${QV_CCACHE_ENV} ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${QV_CCACHE_ENV} ${QV_CCACHE})
  message(STATUS "ccache: ${QV_CCACHE} (base dir ${CMAKE_SOURCE_DIR})")
endif()
