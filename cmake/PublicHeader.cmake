# Copies one public header into the public include tree, its includes of the library's floors
# rewritten from "bridge/x.h" to "ovra/bridge/x.h", and fails when it includes a header of the
# floors that is not public: an application would not find it.
#   cmake -DINPUT=<header> -DOUTPUT=<copy> -DNAME=<as included> -DPUBLIC=<a;b> -DFLOORS=<a;b> -P PublicHeader.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${INPUT} content)
string(REGEX MATCHALL "#[ \t]*include[ \t]*\"[^\"]*\"" includes "${content}")
list(JOIN FLOORS "|" floor_pattern)
foreach(include ${includes})
  string(REGEX REPLACE ".*\"([^\"]*)\"" "\\1" included "${include}")
  if(included MATCHES "^(${floor_pattern})/" AND NOT included IN_LIST PUBLIC)
    message(FATAL_ERROR "The public header ${NAME} includes \"${included}\", which is not public: list it in "
                        "cmake/PublicHeaders.cmake if applications may use it, or keep ${NAME} from including it.")
  endif()
endforeach()
string(REGEX REPLACE "(#[ \t]*include[ \t]*\")(${floor_pattern})/" "\\1ovra/\\2/" content "${content}")

# Written only when it changed, so that what includes the copy is not rebuilt for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} existing)
  if(existing STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
