# The Debian packages: `cpack -G DEB` in the build folder makes one package per install
# component, under /usr:
#   hostrix_<version>_<arch>.deb            the window (component window)
#   hostrix-cli_<version>_<arch>.deb        the terminal program and its manual page (cli)
#   libhostrixnet-dev_<version>_<arch>.deb  headers, static libraries, CMake and pkg-config
#                                           files (dev)
# dpkg-shlibdeps computes each program package's Depends from its own programs' shared
# libraries, so that hostrix-cli, which links no Qt, pulls in no Qt, X or GL package.
set(HOSTRIX_PACKAGE_MAINTAINER "Tamrel <hostrix@tamrel.invalid>"
  CACHE STRING "Maintainer field of the Debian packages: name <e-mail>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hostrix)
set(CPACK_PACKAGE_VENDOR Tamrel)
set(CPACK_PACKAGE_VERSION ${HOSTRIX_RELEASE_VERSION})
set(CPACK_PACKAGE_CONTACT ${HOSTRIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tells which web server software a host runs")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian's long descriptions: the synopsis, then one line of text a line.
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME hostrix)
string(JOIN "\n" CPACK_DEBIAN_WINDOW_DESCRIPTION
  "tells which web server software a host runs"
  "Hostrix sends an HTTP HEAD request to a host and shows the Server value of"
  "the reply in a small always-on-top window (hostrix). The same query from a"
  "terminal, surveys of many hosts and server identification are in the"
  "package hostrix-cli.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME hostrix-cli)
string(JOIN "\n" CPACK_DEBIAN_CLI_DESCRIPTION
  "tells which web server software a host runs, from a terminal"
  "hostrix-cli sends HTTP HEAD requests to hosts and shows the Server value of"
  "the replies, surveys many hosts (text, JSON lines, CSV, a summary and an HTML"
  "report) and identifies the server from its behaviour. It needs no graphical"
  "libraries, for servers, containers and batch jobs.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libhostrixnet-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_DEBIAN_DEV_DESCRIPTION
  "blocking HTTP/1.0 and HTTP/1.1 client library of Hostrix (development files)"
  "hostrixnet is the static C++20 library under hostrix and hostrix-cli: a"
  "blocking HTTP client over TCP with TLS and SOCKS. The package holds its"
  "headers, its static libraries, a CMake package (find_package(Hostrix)) and"
  "a pkg-config file.")
# A program built against the archive links what hostrixnet links (find_dependency and
# Requires of hostrix.pc): their development packages.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libssl-dev, zlib1g-dev, libnghttp2-dev")

include(CPack)
