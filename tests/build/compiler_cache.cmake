# ccache is the compilers' launcher only where it can keep objects: with a
# cache folder nobody can write (as a home that cannot be written leaves
# it), a tree configures with one line that says so and its compiles go
# without ccache; with a writable one, they go through it and fill it. The
# tree is a small project that takes the launcher as the build does.
#   cmake -DSRC=<source> -DBIN=<scratch folder> -P compiler_cache.cmake
file(REMOVE_RECURSE "${BIN}")
file(WRITE "${BIN}/src/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(cache_probe C CXX)
include(\"${SRC}/cmake/CompilerCache.cmake\")
add_library(one OBJECT one.cpp)
")
file(WRITE "${BIN}/src/one.cpp" "int one() { return 1; }\n")
set(fits "${BIN}/cache")
foreach(case unwritable writable)
  if(case STREQUAL unwritable)
    set(cache_dir /proc/dravn-no-cache)
  else()
    set(cache_dir "${fits}")
  endif()
  set(tree "${BIN}/${case}")
  # A CCACHE_DISABLE of the caller's would make any cache folder look usable.
  set(env "${CMAKE_COMMAND}" -E env --unset=CCACHE_DISABLE CCACHE_DIR=${cache_dir})
  execute_process(COMMAND ${env} "${CMAKE_COMMAND}" -S "${BIN}/src" -B "${tree}" -G Ninja
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  if(result)
    message(FATAL_ERROR "${case}: configure failed:\n${errors}")
  endif()
  string(REGEX MATCHALL "Building without a compiler cache[^\n]*" said "${out}")
  list(LENGTH said lines)
  execute_process(COMMAND ${env} ninja -C "${tree}" -v RESULT_VARIABLE result OUTPUT_VARIABLE built
                  ERROR_VARIABLE errors)
  if(result)
    message(FATAL_ERROR "${case}: the build failed:\n${built}${errors}")
  endif()
  string(FIND "${built}" "ccache" through)
  if(case STREQUAL unwritable)
    if(NOT lines EQUAL 1 OR NOT said MATCHES "/proc/dravn-no-cache")
      message(FATAL_ERROR "${case}: configure should say once why it goes without ccache, and said:\n${out}")
    endif()
    if(NOT through EQUAL -1)
      message(FATAL_ERROR "${case}: the compile still went through ccache:\n${built}")
    endif()
  elseif(lines GREATER 0 OR through EQUAL -1)
    message(FATAL_ERROR "${case}: the compile should go through ccache:\n${out}${built}")
  endif()
endforeach()
# The probe's result and the object's.
file(GLOB_RECURSE kept "${fits}/*R")
list(LENGTH kept results)
if(results LESS 2)
  message(FATAL_ERROR "the writable cache holds ${results} result(s) after the probe and a compile through it")
endif()
file(REMOVE_RECURSE "${BIN}")
