# The Debian package of the shell, built from the build tree with `cpack -G DEB`.
set(LUMBRA_PACKAGE_MAINTAINER "Equipe Lumbra <desktop@lumbra.app>" CACHE STRING "The Maintainer field of the package")

include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/lumbra-desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_icon IN ITEMS "32x32;${LUMBRA_ICON_32}" "128x128;${LUMBRA_ICON_128}" "256x256;${LUMBRA_ICON_256}")
    list(GET _icon 0 _size)
    list(GET _icon 1 _png)
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps RENAME lumbra-desktop.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumbra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shell desktop do Lumbra")
set(CPACK_PACKAGE_CONTACT "${LUMBRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME lumbra-desktop)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMBRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMBRA_APP_ORIGIN}")
# The libraries the executable links, by their Debian 12 package names; the toolkit's own dependencies
# (GLib, cairo, gdk-pixbuf) come with libgtk-3-0 and libwebkit2gtk-4.1-0.
set(_lumbra_depends
    libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libsoup-3.0-0 glib-networking libsodium23 libarchive13 libicu72 libbrotli1 libdbus-1-3)
list(JOIN _lumbra_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Once CPack has staged the files, the staged executable is marked with the kind of package being built, so that the
# updater installs the next version the same way. A plain `cmake --install` leaves the executable unmarked.
set(CPACK_LUMBRA_SET_BUNDLE_KIND ${PROJECT_SOURCE_DIR}/scripts/set-bundle-kind)
set(CPACK_LUMBRA_EXECUTABLE ${CMAKE_INSTALL_BINDIR}/lumbra-desktop)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_bundle_kind.cmake)

include(CPack)
