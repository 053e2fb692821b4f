# Fails when an include of the library or its programs runs against the floors
#   platform <- json <- setup <- bridge <- capi, host, safari-extension, tools
#   platform <- json <- setup <- bridge <- mpris <- tools
# (capi is the C interface of the shared library; platform/safari_standin is a floor of its own
# on platform, reached only by the Safari extension), when a folder reaches into another folder's
# internal/ headers or its <folder>::internal names, when "internal" is spelled otherwise (a
# "_internal" name), when simdjson is included outside the floors that read JSON with it, or when
# the MPRIS service reaches past the headers it is allowed of the library below it.
#
#   cmake -DOVRA_SOURCE_DIR=<tree> -P CheckLayers.cmake
#
# Tests, benchmarks and fuzz targets stand beside the floors and may reach any of them.

cmake_minimum_required(VERSION 3.25)

if(NOT OVRA_SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers: set OVRA_SOURCE_DIR to the source tree")
endif()

# Each floor and the floors its files may include (itself included).  A file belongs to the
# longest floor its path starts with.
set(floors platform platform/safari_standin json setup bridge capi mpris host safari-extension tools)
set(allowed_platform platform)
set(allowed_platform/safari_standin platform platform/safari_standin)
set(allowed_json platform json)
set(allowed_setup platform json setup)
set(allowed_bridge platform json setup bridge)
set(allowed_capi platform json setup bridge capi)
set(allowed_host platform json setup bridge host)
set(allowed_safari-extension platform platform/safari_standin json setup bridge safari-extension)
set(allowed_mpris platform setup bridge mpris)
set(allowed_tools platform json setup bridge mpris tools)
# The MPRIS service stands on the library as the desktop application does: its two public headers,
# and the mailbox's owner for the freshness test and the file names that its watch tells apart.
set(mpris_library_headers bridge/browser_extension_bridge.h setup/browser_extension_setup.h bridge/mailbox.h)
# The floors whose code may use simdjson directly.
set(simdjson_floors json bridge platform/safari_standin)
list(JOIN simdjson_floors ", " simdjson_names)

function(floor_of path out)
  set(best "")
  foreach(floor ${floors})
    string(LENGTH "${floor}" length)
    string(LENGTH "${best}" best_length)
    if(path MATCHES "^${floor}/" AND length GREATER best_length)
      set(best ${floor})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(floor ${floors})
  file(GLOB_RECURSE sources RELATIVE ${OVRA_SOURCE_DIR}
       ${OVRA_SOURCE_DIR}/${floor}/*.h ${OVRA_SOURCE_DIR}/${floor}/*.cpp ${OVRA_SOURCE_DIR}/${floor}/*.h.in)
  foreach(source ${sources})
    floor_of(${source} owner)
    if(NOT owner STREQUAL floor)
      continue()  # seen with its own, deeper floor
    endif()
    get_filename_component(folder ${source} DIRECTORY)
    file(STRINGS ${OVRA_SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
      if(line MATCHES "<simdjson")
        if(NOT floor IN_LIST simdjson_floors)
          string(APPEND problems "  ${source}: includes <${included}>; only ${simdjson_names} read JSON with simdjson\n")
        endif()
        continue()
      endif()
      if(NOT line MATCHES "\"")
        continue()
      endif()
      floor_of(${included} target)
      if(target STREQUAL "")
        continue()  # not a floor of the library (a generated header, a test helper)
      endif()
      if(NOT target IN_LIST allowed_${floor})
        string(APPEND problems "  ${source}: includes \"${included}\", a floor above ${floor}/\n")
      elseif(floor STREQUAL "mpris" AND target MATCHES "^(bridge|setup)$" AND NOT included IN_LIST mpris_library_headers)
        string(APPEND problems "  ${source}: includes \"${included}\", not a header the MPRIS service may use\n")
      elseif(included MATCHES "^(.*)/internal/")
        set(home ${CMAKE_MATCH_1})
        if(NOT folder MATCHES "^${home}(/|$)")
          string(APPEND problems "  ${source}: includes \"${included}\", internal to ${home}/\n")
        endif()
      endif()
    endforeach()
    # What is internal is spelled one way, a folder's internal/ headers declaring namespace
    # <folder>::internal, and is reached only from that folder.
    file(STRINGS ${OVRA_SOURCE_DIR}/${source} spellings REGEX "[A-Za-z0-9]_internal|[A-Za-z0-9]Internal::")
    foreach(line ${spellings})
      string(STRIP "${line}" line)
      string(APPEND problems "  ${source}: \"${line}\": spell it namespace <folder>::internal\n")
    endforeach()
    file(STRINGS ${OVRA_SOURCE_DIR}/${source} references REGEX "[a-z_]+::internal::")
    foreach(line ${references})
      string(REGEX MATCHALL "[a-z_]+::internal::" names "${line}")
      foreach(name ${names})
        string(REGEX REPLACE "::internal::$" "" home "${name}")
        if(NOT source MATCHES "^${home}/")
          string(APPEND problems "  ${source}: uses ${name}, internal to ${home}/\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that run against the floors of the library:\n${problems}")
endif()
