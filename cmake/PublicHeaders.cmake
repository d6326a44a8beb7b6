# Each library exports an include folder of its own in the build tree, holding links
# to its public headers and nothing else: "winport/fs.h" resolves for a target that
# links winport and for no other, and a library's private headers (internal.h) stay
# out of reach of everyone above it.
#
#   velmora_public_headers(<target> [PREFIX <folder>] HEADERS <file>...)
#
# PREFIX is the folder name the includes use ("Basekit" for "Basekit/trace.h");
# without it the headers are reached by their bare names, as the utility's are.
function(velmora_public_headers target)
  cmake_parse_arguments(arg "" "PREFIX" "HEADERS" ${ARGN})
  if(NOT arg_HEADERS)
    message(FATAL_ERROR "velmora_public_headers(${target}): no headers named")
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(dir ${root})
  if(arg_PREFIX)
    set(dir ${root}/${arg_PREFIX})
  endif()
  # Made afresh at each configure, so a header that left the list is gone too.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${dir})
  foreach(header ${arg_HEADERS})
    get_filename_component(path ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "velmora_public_headers(${target}): ${path} does not exist")
    endif()
    get_filename_component(name ${path} NAME)
    file(CREATE_LINK ${path} ${dir}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Every header of the calling folder but internal.h and the ones named after EXCEPT.
function(velmora_folder_headers out_var)
  cmake_parse_arguments(arg "" "" "EXCEPT" ${ARGN})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(REMOVE_ITEM headers internal.h ${arg_EXCEPT})
  list(SORT headers)
  set(${out_var} ${headers} PARENT_SCOPE)
endfunction()
