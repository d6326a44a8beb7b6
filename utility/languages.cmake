# Languages of the utility: the update check (over winport's HTTP), the about
# and help windows, window localization, and the language packs and help
# pages that ship beside the program. Without the window toolkit only the
# parts below the windows are built.
add_library(velmora_update STATIC ${CMAKE_CURRENT_LIST_DIR}/modUpdateCheck.cpp ${CMAKE_CURRENT_LIST_DIR}/modUpdateCheck.h)
velmora_public_headers(velmora_update HEADERS modUpdateCheck.h)
target_link_libraries(velmora_update PUBLIC velmora_core winport)

if(VELMORA_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_library(velmora_languages STATIC
    ${CMAKE_CURRENT_LIST_DIR}/modLocalizeWindows.cpp ${CMAKE_CURRENT_LIST_DIR}/modLocalizeWindows.h
    ${CMAKE_CURRENT_LIST_DIR}/frmAbout.cpp ${CMAKE_CURRENT_LIST_DIR}/frmAbout.h
    ${CMAKE_CURRENT_LIST_DIR}/frmHelp.cpp ${CMAKE_CURRENT_LIST_DIR}/frmHelp.h)
  set_target_properties(velmora_languages PROPERTIES AUTOMOC ON)
  velmora_public_headers(velmora_languages HEADERS modLocalizeWindows.h frmAbout.h frmHelp.h twips.h)
  target_link_libraries(velmora_languages PUBLIC velmora_update velmora_core Qt6::Widgets)
endif()

# Help pages into the program directory (the packs are built with the core).
set(velmora_language_files)
foreach(page Velmora.htm Velmora_DEU.htm Velmora_FRA.htm Velmora_ESP.htm)
  set(out ${VELMORA_BIN_DIR}/${page})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_BIN_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/resources/${page} ${out}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/resources/${page}
    COMMENT "${page}")
  list(APPEND velmora_language_files ${out})
endforeach()
add_custom_target(velmora_language_files ALL DEPENDS ${velmora_language_files})
set_property(GLOBAL APPEND PROPERTY VELMORA_SHIPPED_FILES ${velmora_language_files})
