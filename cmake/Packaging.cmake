# The Debian package: `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr.
# The libraries the programs link are found from the binaries (dpkg-shlibdeps); what they
# run or read at run time is named here: the V2Ray core, the GSettings schemas of the
# desktop's proxy settings, xdg-open for links. A Secret Service keeps the account password
# between runs; without one it is kept in memory only, so it is only recommended.
set(QUORRIN_PACKAGE_MAINTAINER "Quorrin developers <quorrin@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME quorrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorrin)
set(CPACK_PACKAGE_CONTACT ${QUORRIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray proxy client for a subscription service and the V2Ray core")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorrin signs in to a subscription proxy service, lists its servers, connects through the V2Ray core run as a per-user agent, and switches the desktop's proxy settings (GNOME and Plasma) to it, globally or through a PAC file. It is also a general V2Ray client: server profiles, share links, QR codes and subscriptions.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "v2ray, gsettings-desktop-schemas, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")

include(CPack)
