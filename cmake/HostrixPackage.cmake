# The Debian package: `cpack -G DEB` in the build folder makes hostrix_<version>_<arch>.deb
# with everything that `cmake --install` installs, under /usr. dpkg-shlibdeps computes its
# Depends from the programs' shared libraries.
set(HOSTRIX_PACKAGE_MAINTAINER "Tamrel <hostrix@tamrel.invalid>"
  CACHE STRING "Maintainer field of the Debian package: name <e-mail>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hostrix)
set(CPACK_PACKAGE_VENDOR Tamrel)
set(CPACK_PACKAGE_VERSION ${HOSTRIX_RELEASE_VERSION})
set(CPACK_PACKAGE_CONTACT ${HOSTRIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tells which web server software a host runs")
# One line of the Debian long description a line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Hostrix sends an HTTP HEAD request to a host and shows the Server value of"
  "the reply. The package holds the small always-on-top window (hostrix), the"
  "same query from a terminal (hostrix-cli), and the blocking HTTP/1.0 and"
  "HTTP/1.1 client library under both: hostrixnet, a static C++20 library with"
  "its headers, a CMake package (find_package(Hostrix)) and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps names zlib1g and libssl3 for the programs. A program built against the
# archive links what hostrixnet links (find_dependency and Requires of hostrix.pc): their
# development packages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libssl-dev, zlib1g-dev")

include(CPack)
