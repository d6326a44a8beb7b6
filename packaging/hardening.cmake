# Debian's hardening for what ships: fortified string and memory calls, a strong
# stack protector, and relocations bound at start and then read-only. Added here,
# once every target is known, to every target that ships (not the tests' or
# benchmarks'); an optimised build only, since fortification needs the
# optimiser (and a sanitizer build checks more than it would).
if(NOT VELMORA_SANITIZE)
  function(velmora_harden_targets dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_compile_options(${t} PRIVATE
          "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
          -fstack-protector-strong)
        if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
          target_link_options(${t} PRIVATE -Wl,-z,relro -Wl,-z,now)
        endif()
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
      # Tests and benchmarks never ship.
      if(NOT sub MATCHES "^${CMAKE_SOURCE_DIR}/(tests|bench)(/|$)")
        velmora_harden_targets(${sub})
      endif()
    endforeach()
  endfunction()
  velmora_harden_targets(${CMAKE_SOURCE_DIR})
endif()
