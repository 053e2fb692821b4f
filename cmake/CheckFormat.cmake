# Fails when a tracked C or C++ source of the tree differs from what the repository's .clang-format
# makes of it (clang-format 14, the Debian 12 one).
#
#   cmake -DOVRA_SOURCE_DIR=<tree> -DOVRA_CLANG_FORMAT=<clang-format> -P CheckFormat.cmake
#
# The sources are those git tracks; outside a git checkout, every C and C++ file of the tree but
# build folders and installed node modules.

cmake_minimum_required(VERSION 3.25)

if(NOT OVRA_SOURCE_DIR OR NOT OVRA_CLANG_FORMAT)
  message(FATAL_ERROR "CheckFormat: set OVRA_SOURCE_DIR and OVRA_CLANG_FORMAT")
endif()

set(sources)
find_program(git NAMES git)
if(git)
  execute_process(COMMAND ${git} -C ${OVRA_SOURCE_DIR} ls-files -- "*.c" "*.cpp" "*.h"
                  RESULT_VARIABLE listed OUTPUT_VARIABLE tracked ERROR_QUIET)
  if(listed EQUAL 0)
    string(REPLACE "\n" ";" tracked "${tracked}")
    foreach(file ${tracked})
      if(file)
        list(APPEND sources ${file})
      endif()
    endforeach()
  endif()
endif()
if(NOT sources)
  file(GLOB_RECURSE sources RELATIVE ${OVRA_SOURCE_DIR}
       ${OVRA_SOURCE_DIR}/*.c ${OVRA_SOURCE_DIR}/*.cpp ${OVRA_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "^(build[^/]*|.*node_modules)/")
endif()

execute_process(COMMAND ${OVRA_CLANG_FORMAT} --dry-run -Werror --style=file ${sources}
                WORKING_DIRECTORY ${OVRA_SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Sources that differ from .clang-format's layout (see above); fix them with:\n"
                      "  ${OVRA_CLANG_FORMAT} -i <file>")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources laid out as .clang-format says")
