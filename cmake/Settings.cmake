# Build-time settings. Each is typed once here; everything that needs one
# gets it from the generated build_config.h, so the places cannot drift apart.

set(VELMORA_REMOTE_ORIGIN "https://archive.velmora.example" CACHE STRING
    "Origin of the remote web application (scheme://host[:port], no trailing slash)")
set(VELMORA_DEV_URL "http://localhost:1420/" CACHE STRING
    "Address of a local development server for the web content (not used by the main window)")
set(VELMORA_UPDATE_HOST "velmoraarchiveprod01.supabase.co" CACHE STRING
    "Host (and optional port) of the update endpoint's object storage")
set(VELMORA_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzQ4QTkwQ0FEOUY2QjMzQgpSV1E3cy9iWnlwQ0t4R2NSNnY2S2k5UktyM2o5Y1RJMmRkL21lbVZGakhuVDhWUHdaWG5HTDdLQwo="
    CACHE STRING "Base64 of the minisign public-key file that update archives must be signed with")
set(VELMORA_UPDATE_CA_FILE "" CACHE FILEPATH
    "Extra certificate authority trusted for the update endpoint (test builds only; empty in release builds)")

# --- validation: a malformed setting stops the configure step ---
set(_host "[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*")
set(_loopback "(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])")
set(_port "(:[0-9]+)?")
if(NOT VELMORA_REMOTE_ORIGIN MATCHES "^https://${_host}${_port}$"
   AND NOT VELMORA_REMOTE_ORIGIN MATCHES "^http://${_loopback}${_port}$")
  message(FATAL_ERROR
    "VELMORA_REMOTE_ORIGIN=\"${VELMORA_REMOTE_ORIGIN}\" is not an origin: expected https://host[:port] "
    "(lower case, no path, no trailing slash); http:// is accepted only for loopback hosts")
endif()
if(NOT VELMORA_DEV_URL MATCHES "^https?://(${_host}|${_loopback})${_port}/")
  message(FATAL_ERROR "VELMORA_DEV_URL=\"${VELMORA_DEV_URL}\" is not an http(s) URL ending in a path")
endif()
if(NOT VELMORA_UPDATE_HOST MATCHES "^(${_host}|${_loopback})${_port}$")
  message(FATAL_ERROR "VELMORA_UPDATE_HOST=\"${VELMORA_UPDATE_HOST}\" is not a host name")
endif()
if(NOT VELMORA_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELMORA_UPDATE_PUBKEY is not base64 text")
endif()
if(VELMORA_UPDATE_CA_FILE AND NOT IS_ABSOLUTE "${VELMORA_UPDATE_CA_FILE}")
  message(FATAL_ERROR "VELMORA_UPDATE_CA_FILE must be an absolute path")
endif()

set(VELMORA_UPDATE_ENDPOINT
    "https://${VELMORA_UPDATE_HOST}/storage/v1/object/public/desktop-releases/latest.json")
# The policy and the icon are compiled in, so editing either reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/manifest/security_policy.txt" "${PROJECT_SOURCE_DIR}/icons/32x32.rgba")
file(READ "${PROJECT_SOURCE_DIR}/manifest/security_policy.txt" VELMORA_CSP)
string(STRIP "${VELMORA_CSP}" VELMORA_CSP)

# The compiled-in window icon: raw RGBA bytes as a C array.
file(READ "${PROJECT_SOURCE_DIR}/icons/32x32.rgba" _icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VELMORA_WINDOW_ICON_BYTES "${_icon_hex}")

set(VELMORA_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/manifest/build_config.h.in"
               "${VELMORA_GENERATED_DIR}/build_config.h" @ONLY)
