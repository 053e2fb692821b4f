# The linked libraries as static archives built from Debian's source packages with this build's
# own compiler (cmake/vendored), so that the programs load nothing beyond the system's C and C++
# runtimes.  Everything happens while configuring, once: the sources are fetched into
# OVRA_DEPS_CACHE (kept across build folders and runs) and built into <build>/vendored; later
# configures find both in place and only check that the archives are up to date.
set(OVRA_DEPS_CACHE "${CMAKE_BINARY_DIR}/deps-cache" CACHE PATH
  "Where the Debian sources of the vendored libraries are fetched to and kept")
set(OVRA_VENDORED_PREFIX "${CMAKE_BINARY_DIR}/vendored")
set(vendored_build "${CMAKE_BINARY_DIR}/vendored-build")
set(vendored_packages simdjson libplist utf8proc nettle uriparser cli11)

execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-sources.sh ${OVRA_DEPS_CACHE} ${vendored_packages}
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "Fetching the Debian sources of the vendored libraries failed (${fetch_result}); see the messages above")
endif()

# The same compilers, toolchain and build type as this project, so that the archives link with it.
set(vendored_arguments
  -G ${CMAKE_GENERATOR}
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX=${OVRA_VENDORED_PREFIX}
  -DOVRA_DEPS_SOURCES=${OVRA_DEPS_CACHE})
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND vendored_arguments -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DOVRA_ZIG=${OVRA_ZIG} -DOVRA_MACOS_ARCH=${OVRA_MACOS_ARCH})
else()
  list(APPEND vendored_arguments -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
endif()
# The same compiler cache as the project's own objects: every build folder builds these archives.
foreach(language C CXX)
  if(CMAKE_${language}_COMPILER_LAUNCHER)
    list(APPEND vendored_arguments -DCMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER})
  endif()
endforeach()

foreach(step configure build install)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR}/cmake/vendored -B ${vendored_build} ${vendored_arguments})
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${vendored_build})
  else()
    set(command ${CMAKE_COMMAND} --install ${vendored_build})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building the vendored libraries failed at the ${step} step:\n${output}")
  endif()
endforeach()

foreach(name simdjson plist uriparser utf8proc nettle)
  add_library(ovra::${name} STATIC IMPORTED)
  set_target_properties(ovra::${name} PROPERTIES
    IMPORTED_LOCATION ${OVRA_VENDORED_PREFIX}/lib/lib${name}.a
    INTERFACE_INCLUDE_DIRECTORIES ${OVRA_VENDORED_PREFIX}/include)
endforeach()
# The nettle built above is portable C only, and the inventory hashes every tab: where Debian's
# own archive of the same release is installed for this machine, its SHA-256 with the processor's
# SHA instructions (chosen at run time) is linked instead (measured: the portable compression was
# 31 % of an inventory).
if(NOT CMAKE_CROSSCOMPILING)
  find_library(OVRA_PACKAGED_NETTLE_ARCHIVE NAMES libnettle.a)
  if(OVRA_PACKAGED_NETTLE_ARCHIVE)
    set_property(TARGET ovra::nettle PROPERTY IMPORTED_LOCATION ${OVRA_PACKAGED_NETTLE_ARCHIVE})
  endif()
endif()
set_property(TARGET ovra::uriparser APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS URI_STATIC_BUILD)
set_property(TARGET ovra::utf8proc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

# CLI11 is headers only; a package file lets find_package(CLI11 CONFIG) find them.
set(CLI11_DIR ${OVRA_VENDORED_PREFIX}/lib/cmake/CLI11 CACHE PATH "" FORCE)
file(WRITE ${CLI11_DIR}/CLI11Config.cmake [=[
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/../../../include)
endif()
]=])
