# Built-in deployment defaults. A real deployment sets these at configure time;
# /etc/tolvo/pagewell.conf (or the file named by TOLVO_SETTINGS) overrides them
# at run time. The hosts stay under the reserved .example domain until then.
set(TOLVO_PRINT_URL   "https://print.tolvo.example"  CACHE STRING "Base of the print API (https origin)")
set(TOLVO_WX_URL      "https://wx.tolvo.example"     CACHE STRING "Base of the WeChat-side API (https origin)")
set(TOLVO_WSS_URL     "wss://ws.tolvo.example"       CACHE STRING "WebSocket service (wss origin)")
set(TOLVO_WEBSITE_URL "https://www.tolvo.example"    CACHE STRING "Maker's public web site (https origin)")

# The name the update check gives the service for this build's package. The
# service names the macOS package "qorv.driver.macOS"; the Linux one is our
# own choice until the service names it, and pagewell.conf can follow it.
set(TOLVO_UPDATE_PLATFORM_MACOS "qorv.driver.macOS")
set(TOLVO_UPDATE_PLATFORM_LINUX "qorv.driver.linux")
if(APPLE)
  set(tolvo_own_platform ${TOLVO_UPDATE_PLATFORM_MACOS})
else()
  set(tolvo_own_platform ${TOLVO_UPDATE_PLATFORM_LINUX})
endif()
set(TOLVO_UPDATE_PLATFORM ${tolvo_own_platform} CACHE STRING "Platform id sent with the update check")

# Linux layout of the package.
set(TOLVO_DATA_DIR    "/var/lib"                     CACHE PATH "Folder that holds the uploader's working root")
set(TOLVO_SPOOL_DIR   "/var/spool/tolvopdf"          CACHE PATH "Spool root written by the backend")
set(TOLVO_PACKAGE_DIR "/opt/tolvo/pagewell"          CACHE PATH "Package folder (uploader, utility, pictures)")
set(TOLVO_SETTINGS_FILE "/etc/tolvo/pagewell.conf"   CACHE FILEPATH "Deployment settings file")
set(TOLVO_CUPS_BACKEND_DIR "/usr/lib/cups/backend"   CACHE PATH "Where CUPS looks for backends")
set(TOLVO_SPOOL_GROUP "lp"                           CACHE STRING "Group the backend adopts")
# The uploaders' working root inside TOLVO_DATA_DIR. The backend, the uploader
# and the package each take it from here (the programs through
# platform/JobContract.h).
set(TOLVO_WORK_ROOT_NAME "QORVPrint")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
add_library(tolvo_build_settings INTERFACE)
target_include_directories(tolvo_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
