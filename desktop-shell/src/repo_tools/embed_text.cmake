# Writes INPUT's bytes into OUTPUT as a C++ function returning them, for files built into
# the program byte for byte. Usage: cmake -DINPUT=f -DOUTPUT=f.cpp -DSYMBOL=ns::name -P this
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# One source line per line of the input keeps the generated file readable.
string(REPLACE "'\\x0a'," "'\\x0a',\n  " bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]*)$" _ "${SYMBOL}")
set(ns "${CMAKE_MATCH_1}")
set(fn "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace ${ns} {\nnamespace {\nconstexpr char kBytes[] = {\n  ${bytes}'\\0'};\n}  // namespace\n\nstd::string_view ${fn}() { return {kBytes, ${size}}; }\n\n}  // namespace ${ns}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
