# The systemd user unit of the MPRIS service (`systemctl --user enable --now ovra-mpris.service`),
# shipped by `make install` and the package in <prefix>/lib/systemd/user, where the user manager
# looks for units under /usr and /usr/local.  The unit names the installed tool by its absolute
# path, which is known only when installing (the package's prefix differs from the build's), so
# it is written then.
if(NOT OVRA_LAYOUT STREQUAL "freedesktop" OR OVRA_LIBRARY_ONLY OR NOT OVRA_MPRIS_SERVICE)
  return()
endif()
set(OVRA_MPRIS_UNIT_TEMPLATE ${PROJECT_SOURCE_DIR}/mpris/ovra-mpris.service.in)
install(CODE "
  set(OVRA_MPRIS_TOOL \"\${CMAKE_INSTALL_PREFIX}/bin/ovra-bridge\")
  configure_file(\"${OVRA_MPRIS_UNIT_TEMPLATE}\" \"${PROJECT_BINARY_DIR}/install-unit/ovra-mpris.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/install-unit/ovra-mpris.service\")
" COMPONENT bundle)
