# Runs CheckLayers.cmake on one-file trees and asserts what it says of each:
#   cmake -DOVRA_LAYER_CHECK=<CheckLayers.cmake> -DOVRA_WORK_DIR=<scratch folder> -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.25)

# file|include line|expected: "ok" or a fragment of the complaint
set(cases
  "bridge/exchange.cpp|#include \"setup/browser_extension_setup.h\"|ok"
  "safari-extension/main.cpp|#include \"platform/safari_standin/extension_main.h\"|ok"
  "bridge/exchange.cpp|#include \"bridge/internal/record_reader.h\"|ok"
  "platform/clock.cpp|#include \"bridge/browser_extension_bridge.h\"|a floor above platform/"
  "json/reader.cpp|#include \"bridge/json_coding.h\"|a floor above json/"
  "setup/store_links.cpp|#include \"bridge/browser_extension_bridge.h\"|a floor above setup/"
  "platform/bundle.cpp|#include \"platform/safari_standin/json_object.h\"|a floor above platform/"
  "host/main.cpp|#include \"tools/ovra-bridge/doctor.h\"|a floor above host/"
  "capi/bridge_calls.cpp|#include \"bridge/json_coding.h\"|ok"
  "bridge/registry.cpp|#include \"capi/internal/answers.h\"|a floor above bridge/"
  "tools/ovra-bridge/main.cpp|#include \"capi/internal/answers.h\"|a floor above tools/"
  "tools/ovra-bridge/commands.cpp|#include \"bridge/internal/record_reader.h\"|internal to bridge/"
  "host/message_loop.cpp|#include <simdjson.h>|only json, bridge, platform/safari_standin read JSON with simdjson"
  "bridge/exchange.cpp|auto t = bridge::internal::cleanTab(tab)|ok"
  "tools/ovra-bridge/mix_input.cpp|auto n = bridge::internal::kMaxURLBytes|uses bridge::internal::, internal to bridge/"
  "setup/store_links.cpp|namespace ovra::setup_internal {|spell it namespace <folder>::internal"
  "mpris/tab_players.cpp|#include \"bridge/browser_extension_bridge.h\"|ok"
  "tools/ovra-bridge/mpris_command.cpp|#include \"mpris/service.h\"|ok"
  "mpris/tab_players.cpp|#include \"bridge/json_coding.h\"|not a header the MPRIS service may use"
  "mpris/tab_players.cpp|#include \"json/reader.h\"|a floor above mpris/"
  "bridge/exchange.cpp|#include \"mpris/tab_players.h\"|a floor above bridge/")

set(failures "")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  file(REMOVE_RECURSE ${OVRA_WORK_DIR})
  file(WRITE ${OVRA_WORK_DIR}/${file} "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOVRA_SOURCE_DIR=${OVRA_WORK_DIR} -P ${OVRA_LAYER_CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      string(APPEND failures "  ${file} with ${line}: refused, but it follows the floors:\n${output}\n")
    endif()
  else()
    string(FIND "${output}" "${expected}" found)
    if(result EQUAL 0 OR found EQUAL -1)
      string(APPEND failures "  ${file} with ${line}: expected a refusal saying \"${expected}\", got:\n${output}\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${OVRA_WORK_DIR})

if(failures)
  message(FATAL_ERROR "The floor check got these wrong:\n${failures}")
endif()
