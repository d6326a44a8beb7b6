# The windows of Velmora (Qt 6 Widgets), as a library, so the tests drive the
# very same code the program runs.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

set(velmora_gui_sources
  ${CMAKE_CURRENT_LIST_DIR}/frmMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmMain.h
  ${CMAKE_CURRENT_LIST_DIR}/frmSplashScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmSplashScreen.h
  ${CMAKE_CURRENT_LIST_DIR}/myGrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/myGrid.h
  ${CMAKE_CURRENT_LIST_DIR}/modDirectorySelect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MsgBoxQt.cpp
)
add_library(velmora_gui STATIC ${velmora_gui_sources})
set_target_properties(velmora_gui PROPERTIES AUTOMOC ON)
velmora_public_headers(velmora_gui HEADERS
  frmMain.h frmSplashScreen.h myGrid.h modDirectorySelect.h MsgBoxQt.h)
target_link_libraries(velmora_gui PUBLIC velmora_core velmora_languages Qt6::Widgets)
