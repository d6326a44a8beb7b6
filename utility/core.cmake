# The utility's modules below the windows: no Qt, linked by the window program and the tests.
# They make the headless program on their own.
set(velmora_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/ErrorReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Module1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdlPriority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegistryAPI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VantrelVersion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkStationInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modLogging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modLocalize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunCore.cpp
)
add_library(velmora_core STATIC ${velmora_core_sources})
velmora_public_headers(velmora_core HEADERS
  ErrorReport.h Module1.h mdlPriority.h RegistryAPI.h VantrelVersion.h WorkStationInfo.h modLogging.h modLocalize.h
  RunCore.h)
target_link_libraries(velmora_core PUBLIC winport)
target_compile_definitions(velmora_core PRIVATE
  VELMORA_VERSION="${PROJECT_VERSION}"
  VELMORA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  VELMORA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  VELMORA_VERSION_PATCH=${PROJECT_VERSION_PATCH}
  VELMORA_FILE_VERSION="${VELMORA_FILE_VERSION}"
  VELMORA_WEB_HOST="${VELMORA_WEB_HOST}")

# The built-in English catalogue: its text source, with the web host filled in,
# becomes a byte array in the program.
set(velmora_catalogue_src ${CMAKE_CURRENT_LIST_DIR}/resources/Velmora_ENU.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velmora_catalogue_src})
configure_file(${velmora_catalogue_src} ${CMAKE_CURRENT_BINARY_DIR}/Velmora_ENU.txt @ONLY)
file(READ ${CMAKE_CURRENT_BINARY_DIR}/Velmora_ENU.txt velmora_catalogue_hex HEX)
string(LENGTH "${velmora_catalogue_hex}" velmora_catalogue_hexlen)
math(EXPR velmora_catalogue_size "${velmora_catalogue_hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," velmora_catalogue_bytes "${velmora_catalogue_hex}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/velmora_catalogue.cpp.new
  "#include <cstddef>\n"
  "extern const unsigned char kBuiltinCatalogueSource[] = {${velmora_catalogue_bytes} 0};\n"
  "extern const size_t kBuiltinCatalogueSourceSize = ${velmora_catalogue_size};\n")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/velmora_catalogue.cpp.new ${CMAKE_CURRENT_BINARY_DIR}/velmora_catalogue.cpp COPYONLY)
target_sources(velmora_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/velmora_catalogue.cpp)

# Language packs: each resources/Velmora_XXX.txt but the built-in English one
# becomes Velmora_XXX.dll in the program directory.
file(GLOB velmora_pack_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/resources/Velmora_*.txt)
list(REMOVE_ITEM velmora_pack_sources ${velmora_catalogue_src})
set(velmora_packs)
foreach(src ${velmora_pack_sources})
  get_filename_component(pack_name ${src} NAME_WE)
  string(REGEX REPLACE "^Velmora_" "" pack_code ${pack_name})
  configure_file(${src} ${CMAKE_CURRENT_BINARY_DIR}/packs/${pack_name}.txt @ONLY)
  add_custom_command(OUTPUT ${VELMORA_BIN_DIR}/${pack_name}.dll
    COMMAND mkpack --language ${pack_code} ${CMAKE_CURRENT_BINARY_DIR}/packs/${pack_name}.txt ${VELMORA_BIN_DIR}/${pack_name}.dll
    DEPENDS mkpack ${CMAKE_CURRENT_BINARY_DIR}/packs/${pack_name}.txt
    COMMENT "Language pack ${pack_name}.dll")
  list(APPEND velmora_packs ${VELMORA_BIN_DIR}/${pack_name}.dll)
endforeach()
add_custom_target(velmora_packs ALL DEPENDS ${velmora_packs})
# Installed with the program directory (packaging/).
set_property(GLOBAL APPEND PROPERTY VELMORA_SHIPPED_FILES ${velmora_packs})
