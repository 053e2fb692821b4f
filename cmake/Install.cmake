# Installation of a freedesktop build: the application bundle stays whole, as the host finds its
# Info.plist three levels above itself, and the tool is linked into bin so that a shell finds it.
#   <prefix>/lib/ovra/Ovra.app/Contents/{Info.plist,MacOS/OvraBrowserHost,MacOS/ovra-bridge}
#   <prefix>/lib/ovra/Ovra.app/Contents/PlugIns/OvraSafariExtension.appex/...
#   <prefix>/bin/ovra-bridge -> ../lib/ovra/Ovra.app/Contents/MacOS/ovra-bridge
# The system-wide host manifests are a component of their own, left out of a plain
# `cmake --install`: they name the host by an absolute path, which only the package fixes.
if(NOT OVRA_LAYOUT STREQUAL "freedesktop" OR OVRA_LIBRARY_ONLY)
  return()
endif()

set(OVRA_INSTALL_APP "lib/ovra/Ovra.app")
set(OVRA_INSTALL_APPEX "${OVRA_INSTALL_APP}/Contents/PlugIns/OvraSafariExtension.appex")

install(FILES ${OVRA_APP_BUNDLE}/Contents/Info.plist DESTINATION ${OVRA_INSTALL_APP}/Contents COMPONENT bundle)
install(TARGETS OvraBrowserHost ovra-bridge RUNTIME DESTINATION ${OVRA_INSTALL_APP}/Contents/MacOS COMPONENT bundle)
if(TARGET OvraSafariExtension)
  install(FILES ${OVRA_APP_BUNDLE}/Contents/PlugIns/OvraSafariExtension.appex/Contents/Info.plist
          DESTINATION ${OVRA_INSTALL_APPEX}/Contents COMPONENT bundle)
  install(TARGETS OvraSafariExtension RUNTIME DESTINATION ${OVRA_INSTALL_APPEX}/Contents/MacOS COMPONENT bundle)
endif()

# The browser extension, ready to load: the unpacked Chromium folder and the Firefox add-on.
#   <prefix>/share/ovra/extension/chromium/   (Chromium: "Load unpacked", or the policy below)
#   <prefix>/share/ovra/extension/ovra-firefox.xpi
# Installing builds them first, so that an install after building only the programs (as the
# Makefile's install and package targets do) still ships a whole extension.
set(OVRA_INSTALL_EXTENSION "share/ovra/extension")
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${PROJECT_BINARY_DIR}\" --target ovra-extension
                             RESULT_VARIABLE status)
              if(NOT status EQUAL 0)
                message(FATAL_ERROR \"could not build the browser extension (status \${status})\")
              endif()" COMPONENT bundle)
install(DIRECTORY ${OVRA_EXTENSION_CHROMIUM_DIR}/ DESTINATION ${OVRA_INSTALL_EXTENSION}/chromium COMPONENT bundle)
install(FILES ${OVRA_EXTENSION_XPI} DESTINATION ${OVRA_INSTALL_EXTENSION} COMPONENT bundle)

# A relative link, made in the build tree and installed as a link, so that it holds under any
# prefix and DESTDIR.
set(tool_link ${PROJECT_BINARY_DIR}/install-links/ovra-bridge)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
file(CREATE_LINK ../${OVRA_INSTALL_APP}/Contents/MacOS/ovra-bridge ${tool_link} SYMBOLIC)
install(FILES ${tool_link} DESTINATION bin COMPONENT bundle)

# --- system-wide host manifests (the package's) ------------------------------------------
# The folders that Linux browsers read for every user, each with the manifest of its family.
set(OVRA_PACKAGE_PREFIX "/usr")
set(OVRA_PACKAGE_HOST "${OVRA_PACKAGE_PREFIX}/${OVRA_INSTALL_APP}/Contents/MacOS/OvraBrowserHost")
set(manifests ${PROJECT_BINARY_DIR}/system-manifests)
# Their content is the library's, as registration writes it for a user: written by the build from
# the one definition (BrowserExtensionSetup::hostManifest), never spelled out here.  Every
# Chromium-family browser takes the same form; Chromium's identifier stands for them.
set(manifest_browsers chromium org.chromium.Chromium firefox org.mozilla.firefox)
set(manifest_files)
while(manifest_browsers)
  list(POP_FRONT manifest_browsers family bundle_id)
  set(manifest ${manifests}/${family}/com.ovra.app.json)
  add_custom_command(OUTPUT ${manifest}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${manifests}/${family}
    COMMAND ovra-host-manifest ${manifest} ${bundle_id} ${OVRA_PACKAGE_HOST} ${OVRA_CHROMIUM_EXTENSION_ID}
    DEPENDS ovra-host-manifest
    COMMENT "Host manifest for every user of ${family}"
    VERBATIM)
  list(APPEND manifest_files ${manifest})
endwhile()
add_custom_target(ovra-system-manifests ALL DEPENDS ${manifest_files})
set(OVRA_CHROMIUM_SYSTEM_MANIFEST_DIRECTORIES /etc/chromium/native-messaging-hosts
    /etc/opt/chrome/native-messaging-hosts /etc/opt/edge/native-messaging-hosts)
set(OVRA_FIREFOX_SYSTEM_MANIFEST_DIRECTORY /usr/lib/mozilla/native-messaging-hosts)
set(OVRA_SYSTEM_MANIFEST_DIRECTORIES ${OVRA_CHROMIUM_SYSTEM_MANIFEST_DIRECTORIES}
    ${OVRA_FIREFOX_SYSTEM_MANIFEST_DIRECTORY})
foreach(directory ${OVRA_CHROMIUM_SYSTEM_MANIFEST_DIRECTORIES})
  install(FILES ${manifests}/chromium/com.ovra.app.json DESTINATION ${directory}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT system-manifests EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${manifests}/firefox/com.ovra.app.json DESTINATION ${OVRA_FIREFOX_SYSTEM_MANIFEST_DIRECTORY}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT system-manifests EXCLUDE_FROM_ALL)
