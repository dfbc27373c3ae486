# SPDX-License-Identifier: Apache-2.0
# Installed files beyond the binaries, and the Debian package (cpack -G DEB in the build folder).
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# The man page, gzip'd without a time stamp so that rebuilds give the same bytes.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/print-agent.1.gz
  COMMAND gzip -9 -n -c ${packaging_dir}/print-agent.1 > ${PROJECT_BINARY_DIR}/print-agent.1.gz
  DEPENDS ${packaging_dir}/print-agent.1
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/print-agent.1.gz)

# print-agent-desktop takes the same options: its page is the same page.
file(CREATE_LINK print-agent.1.gz ${PROJECT_BINARY_DIR}/print-agent-desktop.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/print-agent.1.gz ${PROJECT_BINARY_DIR}/print-agent-desktop.1.gz
  DESTINATION share/man/man1)
# The Debian changelog, gzip'd the same way. The version has no Debian revision (we are upstream:
# a native package), and for a native package Debian policy names it changelog.gz.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${packaging_dir}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${packaging_dir}/changelog
  VERBATIM)
add_custom_target(package-docs ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${packaging_dir}/copyright
  DESTINATION share/doc/print-agent)
install(FILES ${packaging_dir}/print-agent.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/ui/resources/MenuBarIcon.svg
  DESTINATION share/icons/hicolor/scalable/apps RENAME print-agent.svg)
install(FILES ${packaging_dir}/print-agent.service DESTINATION lib/systemd/user)
install(FILES ${packaging_dir}/print-agent-autostart.desktop
  DESTINATION /etc/xdg/autostart RENAME print-agent.desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME print-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Print Agent")
set(CPACK_PACKAGE_CONTACT "Print Agent maintainers <maintainers@print-agent.invalid>")
# The changelog's latest entry names the version being packaged, by its maintainer.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_dir}/changelog)
file(STRINGS ${packaging_dir}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_top)
string(REGEX REPLACE "^print-agent \\(([^)]*)\\) .*" "\\1" changelog_version "${changelog_top}")
list(FILTER changelog_lines INCLUDE REGEX "^ -- ")
list(GET changelog_lines 0 changelog_trailer)
string(REGEX REPLACE "^ -- (.*>)  .*" "\\1" changelog_maintainer "${changelog_trailer}")
if(NOT changelog_version STREQUAL PROJECT_VERSION
    OR NOT changelog_maintainer STREQUAL CPACK_PACKAGE_CONTACT)
  message(WARNING "packaging/changelog: the latest entry should be for version ${PROJECT_VERSION}, "
    "signed by ${CPACK_PACKAGE_CONTACT}; add one before building the package")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prints PDF documents from web pages on local printers")
set(CPACK_PACKAGE_DESCRIPTION
  "Print Agent lets a web application print PDF documents silently on the CUPS\n\
printers of this computer. It listens for WebSocket connections on port 12212\n\
and prints each job on the printer configured for its type, with that\n\
printer's paper size, margins and orientation. It runs in the system tray on a\n\
desktop, or headless as a systemd user service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as Qt plugins, so dpkg-shlibdeps cannot see it: the SVG tray icon.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# fonts-urw-base35: the metric-compatible faces for the standard PDF fonts (Helvetica, Times,
# Courier) that many generated receipts name without embedding them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, fonts-urw-base35")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
