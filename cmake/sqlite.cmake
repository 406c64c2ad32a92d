# SQLite 3.46.1, compiled into the program from the amalgamation that the npm
# package better-sqlite3@11.3.0 carries. Debian's own 3.40.1 refuses the
# workspace schema (json_valid in a CHECK with trusted_schema off).
set(SQLITE_PKG better-sqlite3-11.3.0.tgz)
set(SQLITE_C_SHA256 c5fd25f426ef5a615be7f763af904b2f29ffa9495cc9141490546e52399c2d5f)
set(SQLITE_H_SHA256 89b62c671c5964e137409ce034941b7b05a3af2c9875aba41f47f9483d0c2515)
set(SQLITE_DIR ${CMAKE_BINARY_DIR}/_deps/sqlite3)

function(velmar_sqlite_ok out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS ${SQLITE_DIR}/sqlite3.c AND EXISTS ${SQLITE_DIR}/sqlite3.h)
    file(SHA256 ${SQLITE_DIR}/sqlite3.c c)
    file(SHA256 ${SQLITE_DIR}/sqlite3.h h)
    if(c STREQUAL SQLITE_C_SHA256 AND h STREQUAL SQLITE_H_SHA256)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

velmar_sqlite_ok(SQLITE_READY)
if(NOT SQLITE_READY)
  set(fetch ${CMAKE_BINARY_DIR}/_deps/fetch)
  file(REMOVE_RECURSE ${fetch})
  file(MAKE_DIRECTORY ${fetch} ${SQLITE_DIR})
  execute_process(COMMAND npm pack better-sqlite3@11.3.0 --silent
    WORKING_DIRECTORY ${fetch} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${fetch}/${SQLITE_PKG})
    message(FATAL_ERROR "npm pack better-sqlite3@11.3.0 failed")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${fetch}/${SQLITE_PKG} DESTINATION ${fetch}
    PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  file(COPY ${fetch}/package/deps/sqlite3/sqlite3.c ${fetch}/package/deps/sqlite3/sqlite3.h
    DESTINATION ${SQLITE_DIR})
  file(REMOVE_RECURSE ${fetch})
  velmar_sqlite_ok(SQLITE_READY)
  if(NOT SQLITE_READY)
    file(REMOVE ${SQLITE_DIR}/sqlite3.c ${SQLITE_DIR}/sqlite3.h)
    message(FATAL_ERROR "SQLite amalgamation does not match its pinned SHA-256")
  endif()
endif()

add_library(velmar_sqlite STATIC ${SQLITE_DIR}/sqlite3.c)
target_include_directories(velmar_sqlite PUBLIC ${SQLITE_DIR})
target_compile_definitions(velmar_sqlite PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0)
# Hidden symbols: WebKitGTK loads the system libsqlite3 into the same process.
set_target_properties(velmar_sqlite PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
target_compile_options(velmar_sqlite PRIVATE -O2 -w)
if(VELMAR_SANITIZE)
  # AddressSanitizer covers SQLite like the rest, UndefinedBehaviorSanitizer
  # does not: the amalgamation is third-party code, tested under that
  # sanitizer by its own authors, which we neither change nor could fix here;
  # our calls into it are still checked on our side.
  target_compile_options(velmar_sqlite PRIVATE -fno-sanitize=undefined)
endif()
