# Debian's hardening for what ships: fortified string and memory calls, a strong
# stack protector, and relocations bound at start and then read-only. Added here,
# once every target is known, to every target that ships (not the tests' or
# benchmarks'); an optimised build only, since fortification needs the
# optimiser (and a sanitizer build checks more than it would).
if(NOT VELMORA_SANITIZE)
  velmora_built_targets(velmora_targets ${CMAKE_SOURCE_DIR})
  foreach(t ${velmora_targets})
    # Tests and benchmarks never ship.
    get_target_property(dir ${t} SOURCE_DIR)
    if(dir MATCHES "^${CMAKE_SOURCE_DIR}/(tests|bench)(/|$)")
      continue()
    endif()
    target_compile_options(${t} PRIVATE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
      -fstack-protector-strong)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
      target_link_options(${t} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
  endforeach()
endif()
