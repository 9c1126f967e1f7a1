# Writes OUTPUT, a C++ source that holds the bytes of INPUT (the fingerprint database) as the
# text BuiltinFingerprints.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n" bytes "${bytes}")
if(hex STREQUAL "")
  set(bytes "'{','}',")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from data/identify/fingerprints.json; do not edit.
namespace hostrix {
namespace {
const char bytes[] = {
${bytes}
'\\0'};
} // namespace
extern const char* const BuiltinFingerprints;
const char* const BuiltinFingerprints = bytes;
} // namespace hostrix
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
