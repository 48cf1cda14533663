# cmake -DINPUT=file.bin -DOUTPUT=file.cpp -DSYMBOL=name -DNAMESPACE=ns -P EmbedBinary.cmake
# Writes a C++ source that holds the bytes of INPUT as a constant array.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.\n"
"#include <cstddef>\n"
"#include <cstdint>\n\n"
"namespace ${NAMESPACE} {\n"
"extern const std::uint8_t ${SYMBOL}[];\n"
"extern const std::size_t ${SYMBOL}Size;\n"
"const std::uint8_t ${SYMBOL}[] = {\n    ${bytes}\n};\n"
"const std::size_t ${SYMBOL}Size = ${size};\n"
"}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
