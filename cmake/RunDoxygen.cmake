# Runs doxygen on the configured Doxyfile with its output in OUTPUT and fails, showing them,
# when it gave any warning: the reference is only kept free of warnings if every one fails.
# Usage: cmake -DDOXYGEN=<program> -DDOXYFILE=<Doxyfile> -DOUTPUT=<folder> -P RunDoxygen.cmake
file(REMOVE_RECURSE "${OUTPUT}/html")
file(MAKE_DIRECTORY "${OUTPUT}")
file(WRITE "${OUTPUT}/Doxyfile.run"
  "@INCLUDE = ${DOXYFILE}\nOUTPUT_DIRECTORY = ${OUTPUT}\nWARN_LOGFILE = ${OUTPUT}/warnings.log\n")
file(REMOVE "${OUTPUT}/warnings.log")
execute_process(COMMAND "${DOXYGEN}" "${OUTPUT}/Doxyfile.run" RESULT_VARIABLE result)
set(warnings "")
if(EXISTS "${OUTPUT}/warnings.log")
  file(READ "${OUTPUT}/warnings.log" warnings)
endif()
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "doxygen (exit ${result}) warned:\n${warnings}")
endif()
message(STATUS "API reference: ${OUTPUT}/html/index.html")
