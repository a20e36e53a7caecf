# What `cmake --install` puts in place: the shared library with its
# version links, the public C headers, a pkg-config file (teskclient.pc)
# and a CMake package (find_package(TeskClient) gives
# TeskClient::TeskClient), all in the folders of GNUInstallDirs (so
# lib/x86_64-linux-gnu for the prefix /usr on Debian); the simulated
# cluster's program, teskcluster, installs itself from testcluster/. The
# installed library is stripped as a release package's is; the install
# component "debug" puts its debug information beside it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS TeskClient EXPORT TeskClientTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

# The pkg-config file finds the prefix from its own folder, so that the
# tree may be installed under any prefix (`--prefix`, DESTDIR) or moved;
# folders given as absolute paths are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TESK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(TESK_PC_PREFIX "\${pcfiledir}/${pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TESK_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TESK_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/teskclient.pc.in ${CMAKE_BINARY_DIR}/teskclient.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/teskclient.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installed library loses its debug information and the symbols no
# other program links (the build's keeps them). `cmake --install BUILD
# --component debug`, after the install, writes the debug information to
# LIBDIR/.debug/<library>.debug and links the installed library to it,
# where debuggers look for it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(installed_libdir "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}")
else()
  set(installed_libdir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
set(installed_library "${installed_libdir}/$<TARGET_FILE_NAME:TeskClient>")
set(debug_file "${installed_libdir}/.debug/$<TARGET_FILE_NAME:TeskClient>.debug")
install(CODE "
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded \"${installed_library}\"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"could not strip ${installed_library}\")
  endif()")
install(CODE "
  if(NOT EXISTS \"${installed_library}\")
    message(FATAL_ERROR \"install the library before its debug information\")
  endif()
  message(STATUS \"Installing: ${debug_file}\")
  file(MAKE_DIRECTORY \"${installed_libdir}/.debug\")
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:TeskClient>\"
                          \"${debug_file}\" RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.gnu_debuglink
                            \"--add-gnu-debuglink=${debug_file}\" \"${installed_library}\"
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR \"could not install the debug information of ${installed_library}\")
  endif()" COMPONENT debug EXCLUDE_FROM_ALL)
