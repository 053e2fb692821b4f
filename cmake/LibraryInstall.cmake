# Installation of the shared library of the application side, for applications to build against:
#   <prefix>/<libdir>/libovra-bridge.so.1.0.0, .so.1             component "library"
#   <prefix>/<libdir>/libovra-bridge.so                           component "development"
#   <prefix>/include/ovra/bridge.h (C), include/ovra/{bridge,setup,platform}/*.h (C++)
#   <prefix>/<libdir>/cmake/OvraBridge/  find_package(OvraBridge CONFIG) gives Ovra::bridge
#   <prefix>/<libdir>/pkgconfig/ovra-bridge.pc
# in every layout, so that any build folder can install a copy to build an application (or the
# consumer tests) against.  The package splits the two components into libovra-bridge1 and
# libovra-bridge-dev (cmake/Package.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OVRA_LIBRARY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OvraBridge)

install(TARGETS ovra_bridge_library EXPORT OvraBridgeTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
# The public include tree as the build made it (capi/CMakeLists.txt): nothing internal is in it.
install(DIRECTORY ${OVRA_PUBLIC_INCLUDE_DIR}/ovra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT OvraBridgeTargets NAMESPACE Ovra:: DESTINATION ${OVRA_LIBRARY_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OvraBridgeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/library-package/OvraBridgeConfig.cmake
  INSTALL_DESTINATION ${OVRA_LIBRARY_CMAKE_DIR})
# The same major version is the same SONAME: anything built against 1.x runs with any later 1.y.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/library-package/OvraBridgeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/library-package/OvraBridgeConfig.cmake
              ${PROJECT_BINARY_DIR}/library-package/OvraBridgeConfigVersion.cmake
        DESTINATION ${OVRA_LIBRARY_CMAKE_DIR} COMPONENT development)

# pkg-config names the prefix the files are installed under, which is known only when they are:
# `cmake --install --prefix` and the package (/usr) choose it then.  (A copy staged with DESTDIR
# is read with PKG_CONFIG_SYSROOT_DIR, as a distribution's build does.)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ovra-bridge.pc.in ${PROJECT_BINARY_DIR}/library-package/ovra-bridge.pc.in @ONLY)
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/library-package/ovra-bridge.pc.in\" pc)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/ovra-bridge.pc\")
  message(STATUS \"Installing: \${pc_file}\")
  file(WRITE \"\${pc_file}\" \"\${pc}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")
" COMPONENT development)

# --- the two library packages of cpack -G DEB (cmake/Package.cmake) ------------------------------
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME "libovra-bridge${OVRA_LIBRARY_SOVERSION}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION "libs")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "Bridge between web browsers' tabs and the Ovra audio application (shared library)\n\
The application side of the Ovra browser bridge: listing the tabs the browser extensions report, \
publishing per-tab audio mixes and play/pause commands, registering the native-messaging host, \
with a C and a C++ interface.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libovra-bridge-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libovra-bridge${OVRA_LIBRARY_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Bridge between web browsers' tabs and the Ovra audio application (development files)\n\
Headers of the C interface (ovra/bridge.h) and the C++ interface, the CMake package OvraBridge \
(target Ovra::bridge) and the pkg-config file ovra-bridge.pc.")
