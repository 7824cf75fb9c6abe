# polyjoin_check_links(<result> <target> <source>): sets the cached <result>
# when <source> compiles and links against the imported <target>, and leaves
# it unset when the target does not exist. An optional dependency is used
# where it really builds, not merely where its CMake package file is: Debian
# ships a package's CMake file and its headers in different packages at
# times. A failure is not kept, so installing the package and configuring
# again finds it.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

function(polyjoin_check_links result target source)
  if(NOT ${result})
    unset(${result} CACHE)
  endif()
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LIBRARIES ${target})
  check_cxx_source_compiles("${source}" ${result})
  cmake_pop_check_state()
endfunction()
