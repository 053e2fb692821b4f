# Every library comes from Debian: its installed packages (deps/debian-packages.txt), or with
# OVRA_VENDORED_DEPS its source packages, built here as static archives.
option(OVRA_VENDORED_DEPS "Link static archives of the libraries, built from Debian's sources" OFF)
find_package(Threads REQUIRED)

set(packaged_libraries simdjson:SIMDJSON:simdjson plist:PLIST:libplist-2.0 uriparser:URIPARSER:liburiparser
  utf8proc:UTF8PROC:libutf8proc nettle:NETTLE:nettle)
if(OVRA_VENDORED_DEPS)
  include(cmake/VendoredDependencies.cmake)
  set(packaged_libraries)
endif()
# macOS has the uuid_* functions in its C library.  Static builds take libuuid's installed archive
# when there is one, so that nothing but the C library is left to load (or, with
# OVRA_HOST_FULLY_STATIC, nothing at all).
if(OVRA_VENDORED_DEPS AND NOT CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  find_library(OVRA_UUID_ARCHIVE NAMES libuuid.a)
endif()
if(OVRA_UUID_ARCHIVE)
  # The archive is not position-independent: the shared library (libovra-bridge) links the shared
  # libuuid instead.
  find_library(OVRA_UUID_SHARED NAMES uuid REQUIRED)
  add_library(ovra::uuid INTERFACE IMPORTED)
  target_link_libraries(ovra::uuid INTERFACE
    "$<IF:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,${OVRA_UUID_SHARED},${OVRA_UUID_ARCHIVE}>")
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  list(APPEND packaged_libraries uuid:UUID:uuid)
else()
  add_library(ovra::uuid INTERFACE IMPORTED)
endif()

if(packaged_libraries)
  find_package(PkgConfig REQUIRED)
endif()
foreach(lib ${packaged_libraries})
  string(REPLACE ":" ";" parts ${lib})
  list(GET parts 0 name)
  list(GET parts 1 var)
  list(GET parts 2 module)
  pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
  add_library(ovra::${name} INTERFACE IMPORTED)
  target_link_libraries(ovra::${name} INTERFACE PkgConfig::${var})
endforeach()

if(OVRA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(OVRA_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(OVRA_BUILD_BENCHMARKS OFF)
  endif()
endif()
# ovra-bridge's command line.
if(NOT OVRA_LIBRARY_ONLY)
  find_package(CLI11 CONFIG REQUIRED)
endif()
