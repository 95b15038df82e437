# Every icon is rendered at build time from the one drawing of the product's mark, icons/mark.svg:
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 px), icons/icon.icns, icons/icon.ico
# in the build tree, and generated/default_window_icon.cpp, the 32x32 RGBA pixels of the window icon.
find_program(LUMBRA_RSVG_CONVERT rsvg-convert REQUIRED)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(icon_rgba_source tools/icon_rgba_source.cpp)
target_link_libraries(icon_rgba_source PRIVATE PkgConfig::GDK_PIXBUF)
add_executable(icon_containers tools/icon_containers.cpp)

set(LUMBRA_MARK_SVG ${PROJECT_SOURCE_DIR}/icons/mark.svg)
set(LUMBRA_ICONS_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(_icon_renders ${LUMBRA_ICONS_DIR}/renders)

# Side lengths rendered: the three named PNGs, the further sizes that the .ico and .icns carry, and the hicolor
# sizes that desktop launchers look for (LUMBRA_ICON_<side>_RENDER, installed by the packages).
set(LUMBRA_ICON_SIDES 16 24 32 48 64 128 256 512)
set(_icon_sides ${LUMBRA_ICON_SIDES})
set(_icon_side_pngs)
foreach(_side IN LISTS _icon_sides)
    set(_png ${_icon_renders}/${_side}.png)
    add_custom_command(
        OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_icon_renders}
        COMMAND ${LUMBRA_RSVG_CONVERT} --width ${_side} --height ${_side} --format png --output ${_png}
            ${LUMBRA_MARK_SVG}
        DEPENDS ${LUMBRA_MARK_SVG}
        COMMENT "Rendering the mark at ${_side} px"
        VERBATIM)
    set(_icon_png_${_side} ${_png})
    set(LUMBRA_ICON_${_side}_RENDER ${_png})
    list(APPEND _icon_side_pngs ${_png})
endforeach()

set(LUMBRA_ICON_32 ${LUMBRA_ICONS_DIR}/32x32.png)
set(LUMBRA_ICON_128 ${LUMBRA_ICONS_DIR}/128x128.png)
set(LUMBRA_ICON_256 ${LUMBRA_ICONS_DIR}/128x128@2x.png)
set(LUMBRA_ICON_ICNS ${LUMBRA_ICONS_DIR}/icon.icns)
set(LUMBRA_ICON_ICO ${LUMBRA_ICONS_DIR}/icon.ico)
add_custom_command(
    OUTPUT ${LUMBRA_ICON_32} ${LUMBRA_ICON_128} ${LUMBRA_ICON_256}
    COMMAND ${CMAKE_COMMAND} -E copy ${_icon_png_32} ${LUMBRA_ICON_32}
    COMMAND ${CMAKE_COMMAND} -E copy ${_icon_png_128} ${LUMBRA_ICON_128}
    COMMAND ${CMAKE_COMMAND} -E copy ${_icon_png_256} ${LUMBRA_ICON_256}
    DEPENDS ${_icon_png_32} ${_icon_png_128} ${_icon_png_256}
    VERBATIM)
add_custom_command(
    OUTPUT ${LUMBRA_ICON_ICO}
    COMMAND icon_containers ico ${LUMBRA_ICON_ICO} ${_icon_png_16} ${_icon_png_32} ${_icon_png_48} ${_icon_png_256}
    DEPENDS icon_containers ${_icon_png_16} ${_icon_png_32} ${_icon_png_48} ${_icon_png_256}
    COMMENT "Packing icons/icon.ico"
    VERBATIM)
add_custom_command(
    OUTPUT ${LUMBRA_ICON_ICNS}
    COMMAND icon_containers icns ${LUMBRA_ICON_ICNS}
        ${_icon_png_16} ${_icon_png_32} ${_icon_png_64} ${_icon_png_128} ${_icon_png_256} ${_icon_png_512}
    DEPENDS icon_containers ${_icon_png_16} ${_icon_png_32} ${_icon_png_64} ${_icon_png_128} ${_icon_png_256}
        ${_icon_png_512}
    COMMENT "Packing icons/icon.icns"
    VERBATIM)

set(_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/default_window_icon.cpp)
add_custom_command(
    OUTPUT ${_icon_cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND icon_rgba_source ${LUMBRA_ICON_32} ${_icon_cpp}
    DEPENDS icon_rgba_source ${LUMBRA_ICON_32}
    COMMENT "Decoding the window icon"
    VERBATIM)
list(APPEND LUMBRA_GENERATED_SOURCES ${_icon_cpp})

# The bundle icons are packaging inputs that no target compiles, so a target of their own builds them with "all".
set(LUMBRA_BUNDLE_ICONS ${LUMBRA_ICON_32} ${LUMBRA_ICON_128} ${LUMBRA_ICON_256} ${LUMBRA_ICON_ICNS} ${LUMBRA_ICON_ICO})
add_custom_target(lumbra_icons ALL DEPENDS ${LUMBRA_BUNDLE_ICONS} ${_icon_side_pngs} ${_icon_cpp})
