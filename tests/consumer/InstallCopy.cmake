# Stages a fresh installed copy of a build folder below ROOT, as `make install DESTDIR=ROOT` does.
#   cmake -DBUILD=<build folder> -DROOT=<folder> -P InstallCopy.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT} ${CMAKE_COMMAND} --install ${BUILD}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} with DESTDIR=${ROOT} failed:\n${output}")
endif()
message(STATUS "Installed into ${ROOT}")
