add_library(ovra_warnings INTERFACE)
target_compile_options(ovra_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough -Werror
  # Records are built with designated initialisers; every member has a default, so leaving
  # one out is the point, not a slip.
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12's flow-sensitive warnings fire inside simdjson's inlined result types at -O2 (its
  # value/error pairs look uninitialised or dangling to it, wrongly), and -Wrestrict fires inside
  # libstdc++'s own string code at -O3; they stay on for clang.
  target_compile_options(ovra_warnings INTERFACE -Wno-dangling-pointer -Wno-maybe-uninitialized -Wno-restrict)
endif()
