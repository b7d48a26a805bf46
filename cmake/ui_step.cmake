# One of the page's npm steps, run by the build (cmake/ui_assets.cmake) with
# the ui directory locked:
#   cmake -DSTEP=ci|build -DUI_DIR=<ui> -DNPM=<npm> [-DINPUTS_FILE=<list>] -P ui_step.cmake
# Build trees share ui/node_modules and ui/dist, so a second tree (the checked
# build beside the normal one) finds the first one's install and page build
# there. The step is skipped when the record beside node_modules says the
# same inputs made what is there now; it is redone at any doubt.

function(digest_of_files out)
  set(text "")
  foreach(file IN LISTS ARGN)
    if(EXISTS "${file}")
      file(SHA256 "${file}" digest)
    else()
      set(digest missing)
    endif()
    string(APPEND text "${file} ${digest}\n")
  endforeach()
  string(SHA256 digest "${text}")
  set(${out} ${digest} PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "ci")
  set(inputs "${UI_DIR}/package-lock.json" "${UI_DIR}/package.json")
  set(product "${UI_DIR}/node_modules/.package-lock.json")
  set(command "${NPM}" ci --no-audit --no-fund)
elseif(STEP STREQUAL "build")
  file(STRINGS "${INPUTS_FILE}" inputs)
  list(APPEND inputs "${UI_DIR}/node_modules/.package-lock.json")
  # The page's asset names carry their content's hash, so index.html changes
  # with any of them.
  set(product "${UI_DIR}/dist/index.html")
  set(command "${NPM}" run build)
else()
  message(FATAL_ERROR "ui_step.cmake: unknown STEP ${STEP}")
endif()
# Kept in node_modules, never in dist, whose every file is compiled in.
set(record "${UI_DIR}/node_modules/.ostrel-${STEP}-inputs")

digest_of_files(inputs_digest ${inputs})
if(EXISTS "${product}" AND EXISTS "${record}")
  digest_of_files(product_digest "${product}")
  file(READ "${record}" recorded)
  if(recorded STREQUAL "${inputs_digest} ${product_digest}")
    message(STATUS "ui: npm ${STEP} is up to date for these inputs")
    # Newer than the inputs, so this tree's build takes it as made.
    file(TOUCH_NOCREATE "${product}")
    return()
  endif()
endif()

file(REMOVE "${record}")
execute_process(COMMAND ${command} WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ui: npm ${STEP} failed")
endif()
# npm ci replaced node_modules: the inputs of the page build are read afresh.
if(STEP STREQUAL "ci")
  digest_of_files(inputs_digest ${inputs})
endif()
digest_of_files(product_digest "${product}")
file(WRITE "${record}" "${inputs_digest} ${product_digest}")
