# cmake -DOUTPUT=file.cpp -DSYMBOL=name -DINPUTS="a;b" -P embed_file.cmake
# Writes a C++ source defining `std::string_view velmar::embedded::SYMBOL()`
# with the bytes of the input files joined in order. Missing inputs fail.
set(hex "")
foreach(input IN LISTS INPUTS)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "embed_file: ${input} does not exist")
  endif()
  file(READ "${input}" part HEX)
  string(APPEND hex "${part}")
endforeach()
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time; do not edit.\n#include <string_view>\n"
  "namespace velmar::embedded {\nnamespace { const char data[${size} + 1] = {${bytes}0}; }\n"
  "std::string_view ${SYMBOL}() { return std::string_view(data, ${size}); }\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
