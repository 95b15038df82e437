# The boot page is compressed and hashed at build time into a generated source.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

set(_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/boot_assets.cpp)
add_custom_command(
    OUTPUT ${_assets_cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND embed_assets ${_assets_cpp}
        /index.html ${PROJECT_SOURCE_DIR}/shell/index.html text/html
        /boot.js ${PROJECT_SOURCE_DIR}/shell/boot.js text/javascript
    DEPENDS embed_assets ${PROJECT_SOURCE_DIR}/shell/index.html ${PROJECT_SOURCE_DIR}/shell/boot.js
    COMMENT "Compressing the boot page")
list(APPEND LUMBRA_GENERATED_SOURCES ${_assets_cpp})
