# velmora_embed_page_script(store.js store_js): makes <name>.h in the
# generated folder, holding the script as `velmora::<name>`, and reconfigures
# when the script changes. Page scripts are compiled in so that the program
# never depends on a file a user could edit.
function(velmora_embed_page_script file name)
  set(path ${PROJECT_SOURCE_DIR}/resources/${file})
  file(READ ${path} VELMORA_SCRIPT_TEXT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(CONFIGURE OUTPUT ${VELMORA_GENERATED_DIR}/${name}.h @ONLY CONTENT
    "#pragma once\n#include <string_view>\nnamespace velmora {\ninline constexpr std::string_view ${name} = R\"js(${VELMORA_SCRIPT_TEXT})js\";\n}\n")
endfunction()
