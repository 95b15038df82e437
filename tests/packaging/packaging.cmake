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

