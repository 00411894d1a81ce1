# Builds the web interface (ui/) into ui/dist when its sources change. Defines the target
# zelvo_ui and the variable ZELVO_UI_DIST_STAMP, a file the build rewrites on every UI build.
# With ZELVO_BUILD_UI off, ui/dist is taken as it is.

set(ZELVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ZELVO_UI_DIST ${ZELVO_UI_DIR}/dist)
set(ZELVO_UI_DIST_STAMP ${ZELVO_UI_DIST}/index.html)

if(ZELVO_BUILD_UI)
  find_program(ZELVO_NPM npm REQUIRED)
  file(GLOB_RECURSE zelvo_ui_sources CONFIGURE_DEPENDS
       ${ZELVO_UI_DIR}/src/* ${ZELVO_UI_DIR}/public/*)
  add_custom_command(
    OUTPUT ${ZELVO_UI_DIST_STAMP}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-ui
    DEPENDS ${zelvo_ui_sources}
            ${ZELVO_UI_DIR}/index.html ${ZELVO_UI_DIR}/package.json
            ${ZELVO_UI_DIR}/package-lock.json ${ZELVO_UI_DIR}/vite.config.ts
            ${ZELVO_UI_DIR}/tsconfig.json ${PROJECT_SOURCE_DIR}/scripts/build-ui
    WORKING_DIRECTORY ${ZELVO_UI_DIR}
    COMMENT "Building the web interface (ui/dist)"
    VERBATIM USES_TERMINAL)
  add_custom_target(zelvo_ui DEPENDS ${ZELVO_UI_DIST_STAMP})
else()
  if(NOT EXISTS ${ZELVO_UI_DIST_STAMP})
    message(FATAL_ERROR "ZELVO_BUILD_UI is off and ui/dist holds no built interface")
  endif()
  add_custom_target(zelvo_ui)
endif()
