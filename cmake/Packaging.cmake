# The Debian package: `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr.
# The libraries the programs link are found from the binaries (dpkg-shlibdeps); what they
# run or read at run time is named here: the V2Ray core, the GSettings schemas of the
# desktop's proxy settings, xdg-open for links. A Secret Service keeps the account password
# between runs; without one it is kept in memory only, so it is only recommended.
# A distributor names itself here; the default is only a well-formed placeholder.
set(QUORRIN_PACKAGE_MAINTAINER "Quorrin developers <quorrin@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME quorrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorrin)
set(CPACK_PACKAGE_CONTACT ${QUORRIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray client for a proxy service, built on the V2Ray core")
# What a user can reach from the tray menu and the account panel, nothing more. One line of
# the extended description stays within 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorrin signs in to a proxy service, lists its servers and connects through\n"
  "the V2Ray core, run as a per-user agent. It switches the desktop's proxy\n"
  "settings (GNOME and Plasma) to the core, globally or through a PAC file.\n"
  "\n"
  "It also runs the core with server profiles of your own: share links\n"
  "(vmess, ss, ssr) imported from the clipboard or from a QR code on the\n"
  "screen, a profile editor, and share links and QR codes to pass them on.\n"
  "It offers no way to add a subscription (a URL that lists servers).")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "v2ray, gsettings-desktop-schemas, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")

# The Debian documentation every package carries: the copyright in machine-readable form and
# the changelog, named changelog.gz as in a native package, compressed as dpkg does it
# (best compression, no name or time stamp, so the same sources give the same bytes).
set(QUORRIN_DEBIAN_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quorrin)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(quorrin_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${QUORRIN_DEBIAN_DOCDIR})

include(CPack)
