# Installation: the program, its manual page, libdrel with its public header, a CMake package
# (find_package(drel) gives drel::drel) and a pkg-config module, all relative to the prefix;
# then the Debian package that CPack builds from the same rules.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS drel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/drel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS drel_library EXPORT drelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/drel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(DREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/drel)
install(EXPORT drelTargets NAMESPACE drel:: DESTINATION ${DREL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/drelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/drelConfig.cmake INSTALL_DESTINATION ${DREL_CMAKE_DIR})
# The version names the newest file format written; the API has only grown since 1.0, so a
# consumer that asks for an older version is served.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/drelConfigVersion.cmake
  COMPATIBILITY AnyNewerVersion)
install(FILES ${PROJECT_BINARY_DIR}/drelConfig.cmake ${PROJECT_BINARY_DIR}/drelConfigVersion.cmake
        DESTINATION ${DREL_CMAKE_DIR})

# The module finds its folders from its own place, so the same file serves any prefix.
file(RELATIVE_PATH DREL_PC_TO_PREFIX
     /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/drel.pc.in ${PROJECT_BINARY_DIR}/drel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/drel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless compressor for bi-level (1-bit) images")
set(CPACK_PACKAGE_DESCRIPTION
    "drel compresses 1-bit BMP and P4 PBM images, such as scanned documents and faxes, into\n"
    " .drel files and restores them exactly. It reads standard input and writes standard\n"
    " output in pipelines. The package also holds libdrel, its C++ header and the CMake\n"
    " and pkg-config files to build programs with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "drel developers <drel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# A static program depends on nothing; otherwise dpkg-shlibdeps finds what it loads.
find_program(DREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DREL_PROGRAM_LINKAGE STREQUAL "static")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
elseif(DREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(DREL_PROGRAM_LINKAGE STREQUAL "static-runtime")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
