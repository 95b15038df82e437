# Packaging: the bundle-kind marker tool, the rendered icons and the Debian package.
find_program(LUMBRA_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# A stand-in executable that carries one bundle-kind marker and prints its code.
add_executable(marker_probe ${CMAKE_CURRENT_LIST_DIR}/marker_probe.cpp)

add_test(NAME packaging_set_bundle_kind
    COMMAND ${LUMBRA_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/set_bundle_kind_test.py)
set(_environment
    "LUMBRA_SET_BUNDLE_KIND=${PROJECT_SOURCE_DIR}/scripts/set-bundle-kind"
    "LUMBRA_MARKER_PROBE=$<TARGET_FILE:marker_probe>")
set_tests_properties(packaging_set_bundle_kind PROPERTIES LABELS packaging TIMEOUT 300 ENVIRONMENT "${_environment}")

add_test(NAME packaging_bundle_icons COMMAND ${LUMBRA_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/icons_test.py)
set_tests_properties(packaging_bundle_icons PROPERTIES
    LABELS packaging TIMEOUT 300 ENVIRONMENT "LUMBRA_BINARY_DIR=${PROJECT_BINARY_DIR}")

# Builds the .deb and the .rpm with cpack, checks them as a distribution would and, as root, installs and purges the
# .deb with dpkg: serial, since it may build the executable and takes the dpkg lock.
add_test(NAME packaging_packages COMMAND ${LUMBRA_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/package_test.py)
set(_environment
    "LUMBRA_BINARY_DIR=${PROJECT_BINARY_DIR}"
    "LUMBRA_CMAKE=${CMAKE_COMMAND}"
    "LUMBRA_CPACK=${CMAKE_CPACK_COMMAND}"
    "LUMBRA_IDENTIFIER=${LUMBRA_IDENTIFIER}")
set_tests_properties(packaging_packages PROPERTIES
    LABELS packaging TIMEOUT 900 RUN_SERIAL TRUE ENVIRONMENT "${_environment}")

# The release end to end: the fixture runs scripts/release for 0.1.2 and 0.1.3 with the end-to-end origin and key,
# and the case tests/e2e/test_release.py installs the first and updates it to the second. The case installs with dpkg
# (in copy-on-write layers of its own mount namespace over /usr and /var), so it runs alone.
if(DEFINED LUMBRA_E2E_APP_ORIGIN)
    set(_release_dir ${CMAKE_BINARY_DIR}/e2e-release)
    add_test(NAME e2e_release COMMAND ${LUMBRA_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/e2e_release.py)
    set(_environment
        "LUMBRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "LUMBRA_E2E_RELEASE_DIR=${_release_dir}"
        "LUMBRA_E2E_KEY_DIR=${CMAKE_BINARY_DIR}/e2e-keys"
        "LUMBRA_E2E_APP_ORIGIN=${LUMBRA_E2E_APP_ORIGIN}"
        "LUMBRA_E2E_SIGNIN_HOST=${LUMBRA_E2E_SIGNIN_HOST}")
    # Serial: its two builds would otherwise compete with the timed end-to-end cases for the processor.
    set_tests_properties(e2e_release PROPERTIES
        LABELS e2e FIXTURES_SETUP e2e_release TIMEOUT 3600 RUN_SERIAL TRUE ENVIRONMENT "${_environment}")
    set(_release_fixtures e2e_release)
    if(TEST e2e_build)
        # The end-to-end build makes the update key.
        set_tests_properties(e2e_release PROPERTIES FIXTURES_REQUIRED e2e_build)
        list(APPEND _release_fixtures e2e_build)
    endif()
    get_property(_tests DIRECTORY PROPERTY TESTS)
    foreach(_test IN LISTS _tests)
        if(_test MATCHES "^e2e\\.release\\.")
            set_tests_properties(${_test} PROPERTIES FIXTURES_REQUIRED "${_release_fixtures}" RUN_SERIAL TRUE TIMEOUT 300)
            set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT "LUMBRA_E2E_RELEASE_DIR=${_release_dir}")
        endif()
    endforeach()
endif()

# scripts/release with stand-in build tools and the real minisign: the key's password reaches minisign alone.
add_test(NAME packaging_release_key_password
    COMMAND ${LUMBRA_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/release_secrets_test.py)
set_tests_properties(packaging_release_key_password PROPERTIES
    LABELS packaging TIMEOUT 300 ENVIRONMENT "LUMBRA_RELEASE=${PROJECT_SOURCE_DIR}/scripts/release")
