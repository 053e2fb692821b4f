# Joins ES modules into one classic script for a content script, which cannot import: each
# module's one-line imports are dropped and its `export` words taken off, all inside one function
# so that nothing leaks into the page's (or the content script's) global scope; then START runs.
#   cmake -DSOURCE_DIR=... -DMODULES="a.js;b.js" -DSTART="..." -DOUTPUT=... -P bundle.cmake
set(text "// Built from extension/src: ${MODULES}.\n(() => {\n\"use strict\";\n")
foreach(module IN LISTS MODULES)
  file(READ ${SOURCE_DIR}/${module} code)
  set(code "\n${code}")
  string(REGEX REPLACE "\nimport {[^}\n]*} from \"[./a-z_]+\";" "\n" code "${code}")
  if(code MATCHES "\n(import|export (default|{|\\*))")
    message(FATAL_ERROR "${module}: imports must fit on one line (`import { ... } from \"./x.js\";`) "
                        "and only declarations may be exported")
  endif()
  string(REPLACE "\nexport " "\n" code "${code}")
  string(APPEND text "\n// --- ${module}${code}")
endforeach()
string(APPEND text "\n${START}\n})();\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
