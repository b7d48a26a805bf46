# The page build (npm + Vite in ui/) and the compiled-in asset table made from
# its output. Sets OSTREL_ASSET_SOURCES for the core library.
#
# npm ci runs again only when the lock file or package.json changes, the page
# build only when a page source changes, and the generator rewrites its
# outputs only when their content changes.

set(OSTREL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(OSTREL_UI_DIST ${OSTREL_UI_DIR}/dist)
set(OSTREL_UI_STAMPS ${CMAKE_BINARY_DIR}/ui-stamps)
set(OSTREL_UI_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${OSTREL_UI_STAMPS} ${OSTREL_UI_GENERATED})

find_program(OSTREL_NPM npm REQUIRED)

# Several build trees share ui/node_modules and ui/dist: each step that
# touches them holds a lock on the ui directory, so one tree's npm ci cannot
# pull node_modules away under another tree's page build, nor a page build
# empty dist while a generator reads it.
find_program(OSTREL_FLOCK flock)
if(OSTREL_FLOCK)
  set(OSTREL_UI_LOCKED ${OSTREL_FLOCK} ${OSTREL_UI_DIR})
else()
  set(OSTREL_UI_LOCKED)
endif()

add_custom_command(
  # npm's own record inside node_modules brings the install back when
  # node_modules has been removed.
  OUTPUT ${OSTREL_UI_STAMPS}/npm-ci.stamp ${OSTREL_UI_DIR}/node_modules/.package-lock.json
  COMMAND ${OSTREL_UI_LOCKED} ${CMAKE_COMMAND} -DSTEP=ci -DUI_DIR=${OSTREL_UI_DIR} -DNPM=${OSTREL_NPM}
          -P ${CMAKE_SOURCE_DIR}/cmake/ui_step.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${OSTREL_UI_STAMPS}/npm-ci.stamp
  DEPENDS ${OSTREL_UI_DIR}/package-lock.json ${OSTREL_UI_DIR}/package.json ${CMAKE_SOURCE_DIR}/cmake/ui_step.cmake
  WORKING_DIRECTORY ${OSTREL_UI_DIR}
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE OSTREL_UI_INPUTS CONFIGURE_DEPENDS
  ${OSTREL_UI_DIR}/src/*
  ${OSTREL_UI_DIR}/public/*)
list(APPEND OSTREL_UI_INPUTS
  ${OSTREL_UI_DIR}/index.html
  ${OSTREL_UI_DIR}/vite.config.ts
  ${OSTREL_UI_DIR}/tsconfig.json
  ${OSTREL_UI_DIR}/package.json)
# The list the page build's step compares (cmake/ui_step.cmake), one a line.
list(JOIN OSTREL_UI_INPUTS "\n" OSTREL_UI_INPUT_LINES)
file(CONFIGURE OUTPUT ${OSTREL_UI_STAMPS}/page-inputs.txt CONTENT "${OSTREL_UI_INPUT_LINES}\n")

add_custom_command(
  OUTPUT ${OSTREL_UI_STAMPS}/page-build.stamp ${OSTREL_UI_DIST}/index.html
  COMMAND ${OSTREL_UI_LOCKED} ${CMAKE_COMMAND} -DSTEP=build -DUI_DIR=${OSTREL_UI_DIR} -DNPM=${OSTREL_NPM}
          -DINPUTS_FILE=${OSTREL_UI_STAMPS}/page-inputs.txt -P ${CMAKE_SOURCE_DIR}/cmake/ui_step.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${OSTREL_UI_STAMPS}/page-build.stamp
  DEPENDS ${OSTREL_UI_STAMPS}/npm-ci.stamp ${OSTREL_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/ui_step.cmake
  WORKING_DIRECTORY ${OSTREL_UI_DIR}
  COMMENT "Building the page with Vite"
  VERBATIM)

add_executable(ostrel_assetgen ${CMAKE_SOURCE_DIR}/tools/assetgen.cpp)
target_compile_options(ostrel_assetgen PRIVATE -Wall -Wextra)
target_link_libraries(ostrel_assetgen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(OSTREL_ASSET_BLOB ${OSTREL_UI_GENERATED}/ui_assets.br)
set(OSTREL_ASSET_TABLE ${OSTREL_UI_GENERATED}/ui_assets.cpp)

add_custom_command(
  OUTPUT ${OSTREL_ASSET_BLOB} ${OSTREL_ASSET_TABLE}
  COMMAND ${OSTREL_UI_LOCKED} $<TARGET_FILE:ostrel_assetgen> ${OSTREL_UI_DIST} ${OSTREL_ASSET_BLOB} ${OSTREL_ASSET_TABLE}
  DEPENDS ostrel_assetgen ${OSTREL_UI_STAMPS}/page-build.stamp
  COMMENT "Generating the compiled-in asset table"
  VERBATIM)

# The table source pulls the blob in with .incbin, which the compiler's
# dependency scan does not see.
set_source_files_properties(${OSTREL_ASSET_TABLE} PROPERTIES
  GENERATED TRUE
  OBJECT_DEPENDS ${OSTREL_ASSET_BLOB})

set(OSTREL_ASSET_SOURCES ${OSTREL_ASSET_TABLE})
