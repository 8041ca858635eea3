# ccache keeps rebuilds of the two trees cheap; the build works without it,
# and goes without it where it cannot keep objects (-DDRAVN_CCACHE=OFF to
# leave it out).
find_program(DRAVN_CCACHE ccache)
if(DRAVN_CCACHE)
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/ccache-works ${CMAKE_BINARY_DIR}/CMakeFiles ${DRAVN_CCACHE}
                          ${CMAKE_C_COMPILER}
                  RESULT_VARIABLE _ccache_fails OUTPUT_VARIABLE _ccache_why OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_ccache_fails)
    message(STATUS "Building without a compiler cache: ${_ccache_why}")
  else()
    # Clones in other folders share the cache: paths under the source folder
    # are hashed relative to it, and the build folder is left out of the hash
    # (it only names the compile folder in the debug information).
    set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${DRAVN_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  endif()
endif()
