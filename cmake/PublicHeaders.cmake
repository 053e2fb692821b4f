# The C++ headers an application compiles against: the two chief headers and what they include,
# kept in this one list.  The build copies them into <build>/public-include/ovra/ with their
# includes of each other rewritten to "ovra/...", and installs that tree as <prefix>/include/ovra/;
# a listed header that includes a header of the floors outside this list fails the build.
# Generated headers are named as the code includes them (found below <build>/generated/).
set(OVRA_PUBLIC_HEADERS
  bridge/browser_extension_bridge.h
  bridge/mailbox.h
  setup/browser_extension_setup.h
  setup/firefox_extension_id.h
  platform/abandoned_temporaries.h
  platform/clock.h
  platform/export.h
  platform/serial_queue.h
  platform/uuid.h)
# The floors whose headers an include may name; an include of anything else is a system header.
set(OVRA_PUBLIC_HEADER_FLOORS platform json setup bridge)
