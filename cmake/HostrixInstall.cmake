# Installs the two programs (the window's rules are in src/app), the manual page, and the
# libraries hostrixnet and hostrixidentify for other projects: their archives, their public
# headers under include/hostrix (included as <hostrix/http/IdHTTP.h>), the CMake package
# Hostrix (imported targets Hostrix::hostrixnet and Hostrix::hostrixidentify) and the
# pkg-config file hostrix.pc. Included by the top-level CMakeLists.txt after every target.
include(CMakePackageConfigHelpers)

set(HOSTRIX_RELEASE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(HOSTRIX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Hostrix")
set(HOSTRIX_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# --- Programs

if(TARGET hostrix-cli)
  install(TARGETS hostrix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/doc/hostrix-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT cli)

# --- Library

# Headers that only the library's own sources include: the scope guard, the platform's
# concrete socket stack (programs reach it through TIdStack and SocketStack) and the form of
# the database compiled into the library.
set(HOSTRIXNET_PRIVATE_HEADERS core/IdFinally.h socket/IdStackWindows.h http/IdContentDecoder.h
                               identify/IdCompactDatabase.h)

# The public headers are those beside the library's sources, keeping their folders under
# include/hostrix, since they include each other relatively ("../core/Unit.h"); programs
# write <hostrix/folder/Unit.h> with only include/ on their path.
set(_hostrix_src "${CMAKE_SOURCE_DIR}/src")
get_target_property(_hostrixnet_sources hostrixnet SOURCES)
set(_hostrixnet_folders "")
foreach(_source IN LISTS _hostrixnet_sources)
  get_filename_component(_folder "${_source}" DIRECTORY)
  file(RELATIVE_PATH _folder "${_hostrix_src}" "${_folder}")
  list(APPEND _hostrixnet_folders "${_folder}")
endforeach()
list(REMOVE_DUPLICATES _hostrixnet_folders)
# Server identification, above http.
list(APPEND _hostrixnet_folders identify)
foreach(_folder IN LISTS _hostrixnet_folders)
  file(GLOB _headers RELATIVE "${_hostrix_src}" CONFIGURE_DEPENDS "${_hostrix_src}/${_folder}/*.h")
  list(REMOVE_ITEM _headers ${HOSTRIXNET_PRIVATE_HEADERS})
  list(TRANSFORM _headers PREPEND "${_hostrix_src}/")
  install(FILES ${_headers} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/hostrix/${_folder}")
endforeach()

install(TARGETS hostrixnet hostrixidentify EXPORT HostrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# A stripping install (cmake --install --strip, cpack) drops the archive's debugging
# information, as Debian does for static libraries; its symbols stay for linking.
foreach(_archive hostrixnet hostrixidentify)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${_archive}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endforeach()

# The packages whose targets hostrixnet links: a program that links the archive needs them
# too, so the CMake package finds them and the pkg-config file requires them.
set(HOSTRIX_FIND_DEPENDENCIES "")
set(HOSTRIX_PC_REQUIRES "")
set(HOSTRIX_PC_LIBS "")
get_target_property(_hostrixnet_links hostrixnet LINK_LIBRARIES)
foreach(_link IN LISTS _hostrixnet_links)
  if(_link STREQUAL "Threads::Threads")
    string(APPEND HOSTRIX_FIND_DEPENDENCIES "find_dependency(Threads)\n")
    list(APPEND HOSTRIX_PC_LIBS ${CMAKE_THREAD_LIBS_INIT})
  elseif(_link STREQUAL "OpenSSL::SSL" OR _link STREQUAL "OpenSSL::Crypto")
    if(NOT HOSTRIX_FIND_DEPENDENCIES MATCHES "OpenSSL")
      string(APPEND HOSTRIX_FIND_DEPENDENCIES "find_dependency(OpenSSL 3)\n")
    endif()
    if(_link STREQUAL "OpenSSL::SSL")
      list(APPEND HOSTRIX_PC_REQUIRES "libssl >= 3")
    else()
      list(APPEND HOSTRIX_PC_REQUIRES "libcrypto >= 3")
    endif()
  elseif(_link STREQUAL "ZLIB::ZLIB")
    string(APPEND HOSTRIX_FIND_DEPENDENCIES "find_dependency(ZLIB)\n")
    list(APPEND HOSTRIX_PC_REQUIRES "zlib")
  else()
    message(FATAL_ERROR "hostrixnet links ${_link}; cmake/HostrixInstall.cmake must say how "
      "the installed package finds it.")
  endif()
endforeach()
# hostrixidentify decodes HTTP/2 header blocks with libnghttp2, linked by name.
list(APPEND HOSTRIX_PC_REQUIRES "libnghttp2")
list(JOIN HOSTRIX_PC_REQUIRES ", " HOSTRIX_PC_REQUIRES)
list(JOIN HOSTRIX_PC_LIBS " " HOSTRIX_PC_LIBS)

install(EXPORT HostrixTargets NAMESPACE Hostrix:: DESTINATION ${HOSTRIX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/HostrixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/HostrixConfig.cmake INSTALL_DESTINATION ${HOSTRIX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/HostrixConfigVersion.cmake
  VERSION ${HOSTRIX_RELEASE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/HostrixConfig.cmake ${CMAKE_BINARY_DIR}/HostrixConfigVersion.cmake
  DESTINATION ${HOSTRIX_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that it stays right in a
# staging folder, in the Debian package and under any --prefix.
file(RELATIVE_PATH HOSTRIX_PC_PREFIX "/prefix/${HOSTRIX_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" HOSTRIX_PC_PREFIX "${HOSTRIX_PC_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/hostrix.pc.in ${CMAKE_BINARY_DIR}/hostrix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/hostrix.pc DESTINATION ${HOSTRIX_PKGCONFIG_DIR})
