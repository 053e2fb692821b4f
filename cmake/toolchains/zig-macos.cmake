# Cross-compiles for macOS with Zig's bundled clang, libc++ and macOS headers.
#   -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/zig-macos.cmake -DOVRA_ZIG=/path/to/zig
#   -DOVRA_MACOS_ARCH=aarch64|x86_64
# CMake takes a compiler as one program, so each zig sub-command gets a small wrapper script,
# written beside zig itself (one set per architecture) the first time it is needed.
set(CMAKE_SYSTEM_NAME Darwin)
# macOS 11 is the first to run on arm64; both slices of a universal binary ask for the same.
set(OVRA_MACOS_MIN_VERSION 11.0)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

# try_compile projects re-read this file and see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OVRA_ZIG OVRA_MACOS_ARCH)
if(NOT OVRA_ZIG OR NOT OVRA_MACOS_ARCH)
  message(FATAL_ERROR "zig-macos.cmake needs OVRA_ZIG (the zig program) and OVRA_MACOS_ARCH (aarch64 or x86_64)")
endif()
if(OVRA_MACOS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
elseif(OVRA_MACOS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
else()
  message(FATAL_ERROR "OVRA_MACOS_ARCH must be aarch64 or x86_64, not '${OVRA_MACOS_ARCH}'")
endif()

get_filename_component(zig_dir "${OVRA_ZIG}" DIRECTORY)
set(wrappers "${zig_dir}/ovra-wrappers/${OVRA_MACOS_ARCH}")
set(target "${OVRA_MACOS_ARCH}-macos.${OVRA_MACOS_MIN_VERSION}")
# Zig's name of the target, for what links without the compiler driver (capi/link-macos-dylib.sh).
set(OVRA_ZIG_TARGET "${target}")
foreach(tool cc:cc c++:c++ ar:ar ranlib:ranlib)
  string(REPLACE ":" ";" parts ${tool})
  list(GET parts 0 name)
  list(GET parts 1 command)
  set(arguments "")
  set(level "")
  if(command STREQUAL "cc" OR command STREQUAL "c++")
    set(arguments "-target ${target}")
    # Zig builds its C++ runtime once per optimisation level of the link that needs it.  CMake's
    # compiler checks link without a level, which cost a second, unoptimised build of the runtime
    # per architecture; given the level of the project's own links, they share its one build.
    set(level "case \" $* \" in *\" -O\"*) ;; *) set -- -O2 \"$@\" ;; esac\n")
  endif()
  set(content "#!/bin/sh\n${level}exec \"${OVRA_ZIG}\" ${command} ${arguments} \"$@\"\n")
  set(file "${wrappers}/zig-${name}")
  if(EXISTS "${file}")
    file(READ "${file}" existing)
  else()
    set(existing "")
  endif()
  if(NOT existing STREQUAL content)
    file(WRITE "${file}.tmp" "${content}")
    file(CHMOD "${file}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(RENAME "${file}.tmp" "${file}")
  endif()
endforeach()

set(CMAKE_C_COMPILER "${wrappers}/zig-cc")
set(CMAKE_CXX_COMPILER "${wrappers}/zig-c++")
set(CMAKE_AR "${wrappers}/zig-ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${wrappers}/zig-ranlib" CACHE FILEPATH "" FORCE)

# Libraries and headers come only from Zig's macOS files and what was built for this target
# (named by path), never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH "${zig_dir}/lib/libc")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
