# The platform layout: where manifests, mailboxes and browsers are looked for.
#   macos        the macOS paths and shapes, with stand-ins for what Linux lacks (the default)
#   freedesktop  the Linux conventions: ~/.config, ~/.mozilla, ~/.local/state, the browsers'
#                installed executables; what `make install` and the Debian package use
set(OVRA_LAYOUT "macos" CACHE STRING "Platform layout: macos or freedesktop")
set_property(CACHE OVRA_LAYOUT PROPERTY STRINGS macos freedesktop)
if(NOT OVRA_LAYOUT MATCHES "^(macos|freedesktop)$")
  message(FATAL_ERROR "OVRA_LAYOUT must be macos or freedesktop, not \"${OVRA_LAYOUT}\"")
endif()
