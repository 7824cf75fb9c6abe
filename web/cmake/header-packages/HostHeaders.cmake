# Debian's header-only packages for a cross build: their CMake packages point
# at /usr/include, which must not reach a WebAssembly compile (the host's C
# library lives there too), so a folder of the build holds links to just the
# headers' own folders and an imported target puts that folder on the path.
function(polyjoin_host_headers target folder)
  if(TARGET ${target})
    return()
  endif()
  set(staged ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${staged})
  if(NOT EXISTS ${staged}/${folder})
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing: install the Debian package")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${staged}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endfunction()
