# `cpack -G DEB` in a freedesktop build, three Debian packages: the programs (the bundle under
# /usr and the system-wide host manifests), and the shared library and its development files
# (cmake/LibraryInstall.cmake names and describes those two).  Each carries its copyright file and
# changelog, which `make install` installs as well; only the package adds the system-wide
# manifests and its lintian overrides, which mean nothing outside /usr.
if(NOT OVRA_LAYOUT STREQUAL "freedesktop" OR OVRA_LIBRARY_ONLY)
  return()
endif()

set(OVRA_PACKAGE_PROGRAMS "ovra-browser-bridge")
set(OVRA_PACKAGE_LIBRARY "libovra-bridge${OVRA_LIBRARY_SOVERSION}")
set(OVRA_PACKAGE_DEVELOPMENT "libovra-bridge-dev")
set(package_sources ${PROJECT_SOURCE_DIR}/cmake/package)
set(package_files ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${package_files})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${package_sources}/copyright ${package_sources}/copyright-vendored
  ${package_sources}/copyright-static-runtime ${package_sources}/changelog
  ${package_sources}/ovra-bridge.1 ${package_sources}/ovra-browser-bridge.lintian-overrides.in
  ${package_sources}/${OVRA_PACKAGE_LIBRARY}.lintian-overrides
  ${package_sources}/${OVRA_PACKAGE_DEVELOPMENT}.lintian-overrides)

# A release without its changelog entry would ship a changelog that names another version.
file(STRINGS ${package_sources}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^ovra-browser-bridge \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/package/changelog does not begin with an entry for ${PROJECT_VERSION}: ${changelog_top}")
endif()

# The copyright file names what is in the binaries: with vendored libraries, their archives too.
file(READ ${package_sources}/copyright copyright)
if(OVRA_VENDORED_DEPS)
  file(READ ${package_sources}/copyright-vendored vendored)
  string(REPLACE "\n\nFiles: *\n" "\nComment: The programs and the shared library are linked with static archives of\n\
 simdjson, utf8proc, uriparser, libplist and nettle, built from Debian's source\n\
 packages of the same names; the paragraphs of vendored/<name> are theirs.\n\nFiles: *\n" copyright "${copyright}")
  string(APPEND copyright "${vendored}")
endif()
# The host then takes three functions from the C library's archive (host/CMakeLists.txt).
if(OVRA_HOST_STATIC_RUNTIME AND OVRA_HOST_STATIC_m AND NOT APPLE)
  file(READ ${package_sources}/copyright-static-runtime static_runtime)
  string(APPEND copyright "${static_runtime}")
endif()
file(WRITE ${package_files}/copyright "${copyright}")

# Compressed as Debian wants them: the most, and without a time stamp, so that a rebuild gives the
# same bytes.
find_program(OVRA_GZIP gzip REQUIRED)
foreach(name changelog ovra-bridge.1)
  execute_process(COMMAND ${OVRA_GZIP} -9nc INPUT_FILE ${package_sources}/${name}
                  OUTPUT_FILE ${package_files}/${name}.gz RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress cmake/package/${name} (status ${status})")
  endif()
endforeach()

# The host is position-dependent when its runtime is linked in (host/CMakeLists.txt).
if(OVRA_HOST_STATIC_RUNTIME)
  set(OVRA_HOST_NO_PIE_OVERRIDE "\
# A browser starts the host once per message; linked position-dependent, with its runtime inside,
# it leaves the dynamic loader almost nothing to relocate on each start (OVRA_HOST_STATIC_RUNTIME).
ovra-browser-bridge: hardening-no-pie [usr/lib/ovra/Ovra.app/Contents/MacOS/OvraBrowserHost]")
else()
  set(OVRA_HOST_NO_PIE_OVERRIDE "")
endif()
configure_file(${package_sources}/ovra-browser-bridge.lintian-overrides.in
               ${package_files}/overrides/${OVRA_PACKAGE_PROGRAMS} @ONLY)
foreach(package ${OVRA_PACKAGE_LIBRARY} ${OVRA_PACKAGE_DEVELOPMENT})
  configure_file(${package_sources}/${package}.lintian-overrides ${package_files}/overrides/${package} COPYONLY)
endforeach()

set(packages bundle ${OVRA_PACKAGE_PROGRAMS} programs library ${OVRA_PACKAGE_LIBRARY} library
             development ${OVRA_PACKAGE_DEVELOPMENT} development)
while(packages)
  list(POP_FRONT packages component package group)
  install(FILES ${package_files}/copyright ${package_files}/changelog.gz
          DESTINATION share/doc/${package} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT ${component})
  install(FILES ${package_files}/overrides/${package} DESTINATION share/lintian/overrides
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT ${group}-lintian EXCLUDE_FROM_ALL)
  string(TOUPPER ${group}-lintian lintian_component)
  set(CPACK_COMPONENT_${lintian_component}_GROUP ${group})
endwhile()
install(FILES ${package_files}/ovra-bridge.1.gz DESTINATION share/man/man1
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT bundle)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME ${OVRA_PACKAGE_PROGRAMS})
set(CPACK_PACKAGE_VENDOR "Ovra")
set(CPACK_PACKAGE_CONTACT "Ovra <support@ovra.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${OVRA_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL bundle system-manifests programs-lintian library library-lintian development
    development-lintian)
set(CPACK_COMPONENT_BUNDLE_GROUP programs)
set(CPACK_COMPONENT_SYSTEM-MANIFESTS_GROUP programs)
set(CPACK_COMPONENT_LIBRARY_GROUP library)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
# The first line is the synopsis; Debian wants every line within 80 columns.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "Bridge between web browsers' tabs and the Ovra audio application
The native-messaging host that Chromium-family browsers and Firefox start for
the Ovra browser extension, the extension itself, and the ovra-bridge tool,
which lists the tabs the extension reports, sends them audio mixes and
play/pause commands, registers the host and shows playing tabs as MPRIS media
players.  The host's manifests are installed for every user.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libovra-bridge1's shlibs: what links libovra-bridge.so.1 depends on this version or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The library's package has dpkg run ldconfig through its trigger, once for all packages installed
# together.
set(triggers ${PROJECT_BINARY_DIR}/package-control/library/triggers)
file(WRITE ${triggers} "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${triggers})
# Files below /etc are configuration files to dpkg: an administrator's edits survive upgrades.
set(conffiles ${PROJECT_BINARY_DIR}/package-control/programs/conffiles)
file(WRITE ${conffiles} "")
foreach(directory ${OVRA_SYSTEM_MANIFEST_DIRECTORIES})
  if(directory MATCHES "^/etc/")
    file(APPEND ${conffiles} "${directory}/com.ovra.app.json\n")
  endif()
endforeach()
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA ${conffiles})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
