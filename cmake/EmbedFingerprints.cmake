# Writes OUTPUT, a C++ source that holds the bytes of INPUT (a fingerprint database) as the
# text NAME (BuiltinFingerprints when not given).
if(NOT NAME)
  set(NAME BuiltinFingerprints)
endif()
get_filename_component(_source "${INPUT}" NAME)
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n" bytes "${bytes}")
if(hex STREQUAL "")
  set(bytes "'{','}',")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from data/identify/${_source}; do not edit.
namespace hostrix {
namespace {
const char ${NAME}Bytes[] = {
${bytes}
'\\0'};
} // namespace
extern const char* const ${NAME};
const char* const ${NAME} = ${NAME}Bytes;
} // namespace hostrix
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
