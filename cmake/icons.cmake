# Placeholder until the product mark is rendered: a flat 32x32 RGBA icon.
set(_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/default_window_icon.cpp)
file(WRITE ${_icon_cpp} "#include <cstdint>\nnamespace lumbra { extern std::uint8_t const DEFAULT_WINDOW_ICON_RGBA[4096]; std::uint8_t const DEFAULT_WINDOW_ICON_RGBA[4096] = { 10, 10, 10, 255 }; }\n")
list(APPEND LUMBRA_GENERATED_SOURCES ${_icon_cpp})
