# lumbra-release-check: the release tool's check of its own output, made with the shell's manifest reader and
# signature check and the update key of this build (see scripts/release).
add_executable(lumbra-release-check tools/release_check.cpp)
target_link_libraries(lumbra-release-check PRIVATE lumbra_updater)
target_compile_definitions(lumbra-release-check PRIVATE LUMBRA_UPDATE_PUBLIC_KEY="${LUMBRA_UPDATE_PUBLIC_KEY}")
