# Installation (the prefix's bin, libexec, share) and the Debian package of the program:
# scripts/package.sh runs cpack over these rules.
include(GNUInstallDirs)
# cpack builds nothing itself: scripts/package.sh builds what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS Vitrella vitrella-admin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A child process of the two programs, not a command of its own.
install(TARGETS vitrella-sheet-reader RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vitrella)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vitrella/help)

install(FILES ${PROJECT_SOURCE_DIR}/data/ru.norvanta.vitrella.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/data/ru.norvanta.vitrella.metainfo.xml
               ${CMAKE_BINARY_DIR}/package/ru.norvanta.vitrella.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/ru.norvanta.vitrella.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 48 256)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/vitrella-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vitrella.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/vitrella.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# vitrella-admin's manual page is its usage text.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/vitrella-admin.1.gz
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-manpage.sh $<TARGET_FILE:vitrella-admin> ${PROJECT_VERSION}
          ${CMAKE_BINARY_DIR}/package/vitrella-admin.1.gz
  DEPENDS vitrella-admin ${PROJECT_SOURCE_DIR}/scripts/make-manpage.sh
  COMMENT "Writing the manual page of vitrella-admin")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/Vitrella.1.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/package/Vitrella.1 > ${CMAKE_BINARY_DIR}/package/Vitrella.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/data/package/Vitrella.1)
add_custom_target(manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/package/vitrella-admin.1.gz ${CMAKE_BINARY_DIR}/package/Vitrella.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/vitrella-admin.1.gz ${CMAKE_BINARY_DIR}/package/Vitrella.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What Debian asks of every package's documentation folder.
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vitrella)
install(FILES ${PROJECT_SOURCE_DIR}/data/package/copyright DESTINATION ${PACKAGE_DOC_DIR})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/package/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/data/package/changelog)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vitrella)
set(CPACK_PACKAGE_VENDOR Norvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "electronic product catalogue for a supplier and its customers")
set(CPACK_PACKAGE_DESCRIPTION "A supplier keeps its catalogue of product groups and products with prices,
stock and pictures, imports price lists and publishes signed update packages
for its customers, who browse the catalogue, collect a basket and send the
order. The catalogue is an embedded Firebird database, or one on a Firebird
server shared by a team. vitrella-admin runs every supplier's task from the
command line.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Norvanta <support@norvanta.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs are linked with are found by dpkg-shlibdeps; what they load
# or start at run time is not: the embedded database engine, Qt's Russian texts and the
# desktop's mail and browser openers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "firebird3.0-server-core, qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
# The programs stripped; their debug information in a package of its own.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
