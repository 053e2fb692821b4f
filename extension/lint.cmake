# Runs ESLint on the extension, or says how to install it.
if(NOT EXISTS "${ESLINT}")
  message(FATAL_ERROR "ESLint is not installed in extension/node_modules: run `make deps` "
                      "(or scripts/install-node-deps.sh) first.")
endif()
execute_process(COMMAND "${NODE}" "${ESLINT}" --max-warnings 0 . RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ESLint found problems (status ${status}).")
endif()
