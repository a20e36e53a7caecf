# What `cmake --install` puts in place: the shared library, the public C
# headers, a pkg-config file (teskclient.pc) and a CMake package
# (find_package(TeskClient) gives TeskClient::TeskClient); the simulated
# cluster's program, teskcluster, installs itself from testcluster/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS TeskClient EXPORT TeskClientTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/tesk
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT TeskClientTargets NAMESPACE TeskClient::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TeskClient)

file(WRITE ${CMAKE_BINARY_DIR}/TeskClientConfig.cmake.in
     "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/TeskClientTargets.cmake\")\n")
configure_package_config_file(${CMAKE_BINARY_DIR}/TeskClientConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TeskClientConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TeskClient)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TeskClientConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TeskClientConfig.cmake
              ${CMAKE_BINARY_DIR}/TeskClientConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TeskClient)

# Paths relative to the prefix the package is installed under.
file(WRITE ${CMAKE_BINARY_DIR}/teskclient.pc.in
"prefix=\${pcfiledir}/../..
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: teskclient
Description: Client library of the Tesk data platform (file-system C API)
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -lTeskClient
Cflags: -I\${includedir}
")
configure_file(${CMAKE_BINARY_DIR}/teskclient.pc.in ${CMAKE_BINARY_DIR}/teskclient.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/teskclient.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
