# The windowed program Velmora (Qt 6 Widgets) and what ships beside it.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

set(velmora_gui_sources
  ${CMAKE_CURRENT_LIST_DIR}/frmMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmMain.h
  ${CMAKE_CURRENT_LIST_DIR}/frmSplashScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmSplashScreen.h
  ${CMAKE_CURRENT_LIST_DIR}/myGrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/myGrid.h
  ${CMAKE_CURRENT_LIST_DIR}/Module1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modDirectorySelect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdlPriority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MsgBoxQt.cpp
)
# The windows as a library, so the tests drive the very same code.
add_library(velmora_gui STATIC ${velmora_gui_sources})
set_target_properties(velmora_gui PROPERTIES AUTOMOC ON)
velmora_public_headers(velmora_gui HEADERS
  frmMain.h frmSplashScreen.h myGrid.h Module1.h modDirectorySelect.h mdlPriority.h MsgBoxQt.h)
target_link_libraries(velmora_gui PUBLIC velmora_core velmora_languages Qt6::Widgets)

add_executable(Velmora ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Headless.cpp ${CMAKE_CURRENT_LIST_DIR}/Headless.h)
target_link_libraries(Velmora PRIVATE velmora_gui)

# wavspeed.bat ships with its run bit beside the program.
set(velmora_wavspeed ${VELMORA_BIN_DIR}/wavspeed.bat)
add_custom_command(OUTPUT ${velmora_wavspeed}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/scripts/wavspeed.bat ${velmora_wavspeed}
  COMMAND chmod 755 ${velmora_wavspeed}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/scripts/wavspeed.bat
  COMMENT "wavspeed.bat")
add_custom_target(wavspeed_bat ALL DEPENDS ${velmora_wavspeed})
add_dependencies(Velmora wavspeed_bat velmora_language_files)
