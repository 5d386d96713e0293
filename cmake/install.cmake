# Installs the writer as a package: its headers under include/sinuette/, the library, a CMake
# package (find_package(sinuette CONFIG), target sinuette::gif) with a version file, and a
# pkg-config file (sinuette.pc). The program and its man page go with it when they are built.
include(CMakePackageConfigHelpers)

set(SINUETTE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sinuette)

install(TARGETS sinuette_gif EXPORT sinuette-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/sinuette DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT sinuette-targets NAMESPACE sinuette:: DESTINATION ${SINUETTE_CMAKE_DIR})

configure_package_config_file(cmake/sinuette-config.cmake.in
  ${PROJECT_BINARY_DIR}/sinuette-config.cmake INSTALL_DESTINATION ${SINUETTE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sinuette-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sinuette-config.cmake
              ${PROJECT_BINARY_DIR}/sinuette-config-version.cmake
        DESTINATION ${SINUETTE_CMAKE_DIR})

# The .pc file finds the prefix from where it lies, so the installed tree can be moved, or
# installed with cmake --install --prefix somewhere else than the configured prefix.
set(SINUETTE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH SINUETTE_PC_TO_PREFIX /${SINUETTE_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" SINUETTE_PC_TO_PREFIX "${SINUETTE_PC_TO_PREFIX}")
configure_file(cmake/sinuette.pc.in ${PROJECT_BINARY_DIR}/sinuette.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sinuette.pc DESTINATION ${SINUETTE_PKGCONFIG_DIR})

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(PROJECT_IS_TOP_LEVEL AND SINUETTE_PROGRAM)
  install(TARGETS sinuette RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/sinuette.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
