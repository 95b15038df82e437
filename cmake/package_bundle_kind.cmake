# Run by CPack after staging and before packing: writes the package kind into the staged executable's
# bundle-kind marker. Generators without a kind of their own leave the marker as built ("UNK").
set(_kind_DEB DEB)
set(_kind_RPM RPM)
set(_kind "${_kind_${CPACK_GENERATOR}}")
if(_kind STREQUAL "")
    message(STATUS "No bundle kind for the ${CPACK_GENERATOR} generator; the executable stays unmarked")
    return()
endif()

set(_executable "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_LUMBRA_EXECUTABLE}")
execute_process(
    COMMAND "${CPACK_LUMBRA_SET_BUNDLE_KIND}" "${_executable}" ${_kind}
    RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "Cannot mark ${_executable} as a ${_kind} bundle (set-bundle-kind: ${_status})")
endif()
message(STATUS "Marked ${_executable} as a ${_kind} bundle")
