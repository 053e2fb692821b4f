# The build settings as Info.plist fragments, shared by the application's and the Safari
# extension's Info.plist templates so that both bundles carry the same values.
function(ovra_plist_escape out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(ovra_plist_boolean out value)
  if(value)
    set(${out} "<true/>" PARENT_SCOPE)
  else()
    set(${out} "<false/>" PARENT_SCOPE)
  endif()
endfunction()

ovra_plist_escape(OVRA_PLIST_CHROMIUM_EXTENSION_ID "${OVRA_CHROMIUM_EXTENSION_ID}")
ovra_plist_boolean(OVRA_PLIST_CHROMIUM_STORE_ENABLED "${OVRA_CHROMIUM_STORE_ENABLED}")
ovra_plist_boolean(OVRA_PLIST_SAFARI_DEVELOPMENT "${OVRA_SAFARI_DEVELOPMENT}")
# No application group: the key is left out, not written empty.
if(OVRA_SAFARI_APP_GROUP STREQUAL "")
  set(OVRA_PLIST_SAFARI_APP_GROUP "")
else()
  ovra_plist_escape(group "${OVRA_SAFARI_APP_GROUP}")
  set(OVRA_PLIST_SAFARI_APP_GROUP "\t<key>OvraSafariAppGroup</key>\n\t<string>${group}</string>\n")
endif()
