# The warnings every target of this tree is built with (errors with VELMORA_WERROR),
# set on the targets themselves once all are known: imported and third-party code
# added to a build keeps its own.
velmora_built_targets(velmora_targets ${CMAKE_SOURCE_DIR})
foreach(t ${velmora_targets})
  target_compile_options(${t} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
                                      $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                                      $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
endforeach()
