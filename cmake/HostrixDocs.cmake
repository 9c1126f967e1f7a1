# The API reference of the library: `cmake --build build --target docs` writes HTML from the
# public headers into build/doc/html (open index.html) and fails on any doxygen warning.
# Included by the top-level CMakeLists.txt after the install rules (for the version).
find_package(Doxygen)
set(HOSTRIX_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/doc)
configure_file(${CMAKE_SOURCE_DIR}/doc/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
if(DOXYGEN_FOUND)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${DOXYGEN_EXECUTABLE} -DDOXYFILE=${CMAKE_BINARY_DIR}/Doxyfile
            -DOUTPUT=${HOSTRIX_DOCS_OUTPUT} -P ${CMAKE_SOURCE_DIR}/cmake/RunDoxygen.cmake
    COMMENT "Writing the API reference into ${HOSTRIX_DOCS_OUTPUT}/html"
    VERBATIM)
endif()
