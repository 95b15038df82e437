# End-to-end tests. Every `def case_<name>(` in tests/e2e/test_*.py becomes its own CTest test, run in its own process
# as `python3 test_<file>.py <name>`, labelled e2e. The harness needs root for its private namespaces and reports a
# skip (status 77) without it.
#
# The cases that start the shell run a build configured for the test host: the same source tree built into
# ${CMAKE_BINARY_DIR}/e2e-build with the product origin https://lumbra.test, which the harness serves on loopback.
# The fixture test `e2e_build` configures and builds it before any of them runs. Setting LUMBRA_E2E_EXE to an
# existing executable uses that one instead and skips the sub-build.

set(LUMBRA_E2E_EXE "" CACHE FILEPATH "Shell executable for the end-to-end tests; empty builds one for the test host")
set(LUMBRA_E2E_APP_ORIGIN "https://lumbra.test" CACHE STRING "Product origin of the end-to-end build")
set(LUMBRA_E2E_SIGNIN_HOST "accounts.lumbra-signin.test" CACHE STRING "Sign-in host of the end-to-end build")
set(LUMBRA_E2E_TIMEOUT 120 CACHE STRING "Time limit of one end-to-end case, in seconds")
set(LUMBRA_E2E_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 that runs the end-to-end tests")

set(_e2e_dir ${CMAKE_CURRENT_LIST_DIR})
set(_e2e_build_dir ${CMAKE_BINARY_DIR}/e2e-build)

if(LUMBRA_E2E_EXE)
    set(_e2e_exe ${LUMBRA_E2E_EXE})
    set(_e2e_fixture "")
else()
    set(_e2e_exe ${_e2e_build_dir}/lumbra-desktop)
    set(_e2e_fixture e2e_build)
    add_test(NAME e2e_build
        COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DBINARY_DIR=${_e2e_build_dir}
            -DGENERATOR=${CMAKE_GENERATOR}
            -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
            -DAPP_ORIGIN=${LUMBRA_E2E_APP_ORIGIN}
            -DSIGNIN_HOST=${LUMBRA_E2E_SIGNIN_HOST}
            -DKEY_DIR=${CMAKE_BINARY_DIR}/e2e-keys
            -DSANITIZE=${LUMBRA_SANITIZE}
            -P ${_e2e_dir}/build_e2e.cmake)
    set_tests_properties(e2e_build PROPERTIES LABELS e2e FIXTURES_SETUP e2e_build TIMEOUT 1800)
endif()

file(GLOB _e2e_files CONFIGURE_DEPENDS ${_e2e_dir}/test_*.py)
foreach(_file IN LISTS _e2e_files)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
    get_filename_component(_stem ${_file} NAME_WE)
    string(REGEX REPLACE "^test_" "" _group ${_stem})
    file(READ ${_file} _text)
    string(REGEX MATCHALL "\ndef case_[A-Za-z0-9_]+\\(" _defs "${_text}")
    # A file whose cases never start the shell does not wait for the shell's build.
    string(FIND "${_text}" "start_shell(" _starts_shell)
    # A file may set a longer limit for its cases with a line `E2E_TIMEOUT = <seconds>`.
    set(_timeout ${LUMBRA_E2E_TIMEOUT})
    if(_text MATCHES "\nE2E_TIMEOUT = ([0-9]+)\n")
        set(_timeout ${CMAKE_MATCH_1})
    endif()
    foreach(_def IN LISTS _defs)
        string(REGEX REPLACE "^\ndef case_([A-Za-z0-9_]+)\\($" "\\1" _case "${_def}")
        set(_name e2e.${_group}.${_case})
        add_test(NAME ${_name} COMMAND ${LUMBRA_E2E_PYTHON} ${_file} ${_case})
        set_tests_properties(${_name} PROPERTIES
            LABELS e2e
            TIMEOUT ${_timeout}
            SKIP_RETURN_CODE 77
            ENVIRONMENT "LUMBRA_EXE=${_e2e_exe};LUMBRA_E2E_KEY_DIR=${CMAKE_BINARY_DIR}/e2e-keys")
        if(_e2e_fixture AND NOT _starts_shell EQUAL -1)
            set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED ${_e2e_fixture})
        endif()
    endforeach()
endforeach()
