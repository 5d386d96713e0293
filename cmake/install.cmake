# Installs the writer as a package: its headers under include/sinuette/, the library, a CMake
# package (find_package(sinuette CONFIG), target sinuette::gif) with a version file, and a
# pkg-config file (sinuette.pc). The programs and their man pages go with it when they are
# built and sinuette is the top-level project.
include(CMakePackageConfigHelpers)

set(SINUETTE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sinuette)

install(TARGETS sinuette_gif EXPORT sinuette-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(DIRECTORY include/sinuette DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT sinuette-targets NAMESPACE sinuette:: DESTINATION ${SINUETTE_CMAKE_DIR}
        COMPONENT Development)

configure_package_config_file(cmake/sinuette-config.cmake.in
  ${PROJECT_BINARY_DIR}/sinuette-config.cmake INSTALL_DESTINATION ${SINUETTE_CMAKE_DIR})
# A 1.x package serves any request for 1.0 up to its own version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sinuette-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sinuette-config.cmake
              ${PROJECT_BINARY_DIR}/sinuette-config-version.cmake
        DESTINATION ${SINUETTE_CMAKE_DIR} COMPONENT Development)

# The .pc file finds the prefix from where it lies, so the installed tree can be moved, or
# installed with cmake --install --prefix somewhere else than the configured prefix. An
# absolute library or include directory is written as it is.
set(SINUETTE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(SINUETTE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SINUETTE_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(SINUETTE_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH SINUETTE_PC_TO_PREFIX /${SINUETTE_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" SINUETTE_PC_TO_PREFIX "${SINUETTE_PC_TO_PREFIX}")
  set(SINUETTE_PC_PREFIX "\${pcfiledir}/${SINUETTE_PC_TO_PREFIX}")
  set(SINUETTE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(SINUETTE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/sinuette.pc.in ${PROJECT_BINARY_DIR}/sinuette.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sinuette.pc DESTINATION ${SINUETTE_PKGCONFIG_DIR}
        COMPONENT Development)

# The licence goes with the library; the directory is named here, not taken from
# CMAKE_INSTALL_DOCDIR, which a parent project may have set for its own name.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sinuette COMPONENT Runtime)

if(PROJECT_IS_TOP_LEVEL AND SINUETTE_PROGRAM)
  install(TARGETS sinuette RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Program)
  install(FILES ${PROJECT_BINARY_DIR}/sinuette.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT Program)
  # sinuette-make is built where libpng is found.
  if(TARGET sinuette-make)
    install(TARGETS sinuette-make RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Program)
    install(FILES ${PROJECT_BINARY_DIR}/sinuette-make.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT Program)
  endif()
endif()
