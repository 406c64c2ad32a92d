# Files compiled into the program as byte tables, generated at build time:
# the root certificates the CRM service is trusted by, those of a development
# build's update endpoint (usually none), and the badge image of
# the Google sign-in result page.
set(VELMAR_EMBED_DIR ${CMAKE_BINARY_DIR}/embedded)
file(MAKE_DIRECTORY ${VELMAR_EMBED_DIR})

function(velmar_embed symbol)
  set(output ${VELMAR_EMBED_DIR}/${symbol}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DSYMBOL=${symbol} "-DINPUTS=${ARGN}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${symbol}" VERBATIM)
endfunction()

if(NOT EXISTS "${VELMAR_CRM_ROOTS_FILE}")
  message(FATAL_ERROR "Root certificates ${VELMAR_CRM_ROOTS_FILE} not found (install ca-certificates)")
endif()
set(crm_roots "${VELMAR_CRM_ROOTS_FILE}")
if(VELMAR_CRM_EXTRA_ROOTS)
  list(APPEND crm_roots "${VELMAR_CRM_EXTRA_ROOTS}")
endif()
velmar_embed(crm_service_roots ${crm_roots})
velmar_embed(update_roots ${VELMAR_UPDATE_ROOTS})
velmar_embed(oauth_badge_png ${CMAKE_SOURCE_DIR}/src/account/oauth_badge.png)
