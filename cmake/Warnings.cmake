# The warnings every target of this tree is built with (errors with VELMORA_WERROR),
# set on the targets themselves once all are known: imported and third-party code
# added to a build keeps its own.
function(velmora_warn_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${t} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
                                          $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                                          $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    velmora_warn_targets(${sub})
  endforeach()
endfunction()
velmora_warn_targets(${CMAKE_SOURCE_DIR})
