# The shell's packages, built from the build tree with `cpack -G DEB` and `cpack -G RPM`: the executable, the desktop
# entry, the icon in the hicolor sizes, the AppStream metainfo, the manual page, the changelog and the copyright file.
set(LUMBRA_PACKAGE_MAINTAINER "Equipe Lumbra <desktop@lumbra.app>" CACHE STRING "The Maintainer field of the package")

include(GNUInstallDirs)

# The package version: the SemVer text, with a pre-release joined by "~" so that both package managers order
# 1.2.3~beta.1 before 1.2.3 (a "-" would start the Debian revision and is not allowed in an RPM version).
string(REPLACE "-" "~" LUMBRA_PACKAGE_VERSION "${LUMBRA_VERSION}")

# The application identifier, as the settings record forms it: the product's domain reversed, then ".desktop".
string(REGEX REPLACE "^[a-z]+://" "" _host "${LUMBRA_APP_ORIGIN}")
string(REGEX REPLACE "[/:].*$" "" _host "${_host}")
string(REPLACE "." ";" _labels "${_host}")
list(REVERSE _labels)
list(JOIN _labels "." LUMBRA_IDENTIFIER)
string(APPEND LUMBRA_IDENTIFIER ".desktop")

# The changelog, the manual page and the metainfo are written for this version when the project is configured.
set(_docs ${CMAKE_CURRENT_BINARY_DIR}/package-docs)
set(_doc_sources packaging/changelog packaging/lumbra-desktop.1 packaging/lumbra-desktop.metainfo.xml.in
    cmake/package_docs.py)
list(TRANSFORM _doc_sources PREPEND ${PROJECT_SOURCE_DIR}/)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_doc_sources})
find_program(LUMBRA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
execute_process(
    COMMAND ${LUMBRA_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/package_docs.py ${PROJECT_SOURCE_DIR} ${_docs}
        ${LUMBRA_VERSION} ${LUMBRA_PACKAGE_VERSION} ${LUMBRA_APP_ORIGIN} ${LUMBRA_IDENTIFIER}
        ${LUMBRA_PACKAGE_MAINTAINER}
    COMMAND_ERROR_IS_FATAL ANY)

set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lumbra-desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lumbra-desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_docs}/${LUMBRA_IDENTIFIER}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_docs}/lumbra-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_docs}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${_doc_dir})
foreach(_side IN LISTS LUMBRA_ICON_SIDES)
    install(FILES ${LUMBRA_ICON_${_side}_RENDER}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_side}x${_side}/apps RENAME lumbra-desktop.png)
endforeach()
install(FILES ${LUMBRA_MARK_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME lumbra-desktop.svg)

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME lumbra-desktop)
set(CPACK_PACKAGE_VERSION ${LUMBRA_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumbra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shell desktop do Lumbra")
# The extended description, in lines of at most 72 columns (the package tools show it as it is written).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "O Lumbra Desktop executa o aplicativo web Lumbra em uma janela própria,"
    "como um programa de desktop. Ele verifica se o servidor do Lumbra pode"
    "ser alcançado antes de abrir o aplicativo, abre links para outros sites"
    "no navegador do desktop, salva downloads na pasta de downloads e se"
    "mantém atualizado com atualizações assinadas, instaladas pelo"
    "gerenciador de pacotes do sistema.")
set(CPACK_PACKAGE_CONTACT "${LUMBRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian: the libraries' packages come from dpkg-shlibdeps, with the versions the executable needs. The programs the
# shell starts are declared by hand: the URL opener, and the privilege prompt and password dialog that the updater
# tries before falling back to sudo. The Brazilian Portuguese dictionary is what the spell checker falls back to.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME lumbra-desktop)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMBRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMBRA_APP_ORIGIN}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, zenity, hunspell-pt-br")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sudo")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# RPM: rpmbuild finds the libraries' sonames itself.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_NAME lumbra-desktop)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_URL "${LUMBRA_APP_ORIGIN}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_PACKAGE_REQUIRES "xdg-utils")
# No build-id links: the executable is the only file, and its debug data is not shipped.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\nRecommends: polkit\nRecommends: zenity\nRecommends: hunspell-pt-BR")
# The directories every system already owns stay out of the package's file list.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/man /usr/share/man/man1 /usr/share/doc
    /usr/share/icons /usr/share/icons/hicolor)
foreach(_side IN LISTS LUMBRA_ICON_SIDES ITEMS scalable)
    if(_side STREQUAL "scalable")
        set(_folder /usr/share/icons/hicolor/scalable)
    else()
        set(_folder /usr/share/icons/hicolor/${_side}x${_side})
    endif()
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${_folder} ${_folder}/apps)
endforeach()

# Once CPack has staged the files, the staged executable is marked with the kind of package being built, so that the
# updater installs the next version the same way. A plain `cmake --install` leaves the executable unmarked.
set(CPACK_LUMBRA_SET_BUNDLE_KIND ${PROJECT_SOURCE_DIR}/scripts/set-bundle-kind)
set(CPACK_LUMBRA_EXECUTABLE ${CMAKE_INSTALL_BINDIR}/lumbra-desktop)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_bundle_kind.cmake)

include(CPack)
