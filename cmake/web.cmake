# The interface: `npm run build` in web/ produces web/dist, and the
# embed-assets tool turns what it produced into a generated source file of
# brotli-compressed assets. The programs that show the interface link
# velmar_assets; velmar_config only knows how to serve a table.

find_program(NPM_EXECUTABLE npm REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)
file(GLOB_RECURSE WEB_INPUTS CONFIGURE_DEPENDS
  ${WEB_DIR}/src/*.ts ${WEB_DIR}/src/*.tsx ${WEB_DIR}/src/*.css ${WEB_DIR}/public/*)
list(APPEND WEB_INPUTS ${WEB_DIR}/index.html ${WEB_DIR}/vite.config.ts ${WEB_DIR}/tsconfig.json
  ${WEB_DIR}/package-lock.json)

set(WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)
add_custom_command(
  OUTPUT ${WEB_STAMP}
  COMMAND ${WEB_DIR}/scripts/ensure-deps.sh
  COMMAND ${NPM_EXECUTABLE} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${WEB_STAMP}
  WORKING_DIRECTORY ${WEB_DIR}
  DEPENDS ${WEB_INPUTS}
  COMMENT "Building the interface (web/dist)"
  VERBATIM)

add_executable(embed-assets cmake/embed_assets.cpp)
target_link_libraries(embed-assets PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

set(ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed-assets ${WEB_DIR}/dist ${ASSETS_CPP}
  DEPENDS ${WEB_STAMP} embed-assets
  COMMENT "Embedding web/dist"
  VERBATIM)

# An object library, so that the table links wherever velmar_config asks for it.
add_library(velmar_assets OBJECT ${ASSETS_CPP})
target_link_libraries(velmar_assets PUBLIC velmar_config)
