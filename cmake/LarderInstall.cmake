# What `cmake --install` puts in place and `cpack -G DEB` packs: the engine's
# static libraries with their public headers, a CMake package (Larder::larder)
# and a pkg-config file, larder-tool, quor-fill and the SQLite extension.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LARDER_VERSION 1.0.0)
# One include root holds larder/*.h and the engine/<layer>/*.h they include.
set(LARDER_INSTALL_INCLUDE ${CMAKE_INSTALL_INCLUDEDIR}/larder-engine)
set(LARDER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Larder)

get_property(LARDER_LAYER_TARGETS GLOBAL PROPERTY LARDER_LAYERS)
install(TARGETS ${LARDER_LAYER_TARGETS} larder EXPORT LarderTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/engine/include/larder DESTINATION ${LARDER_INSTALL_INCLUDE}
        COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/engine/ DESTINATION ${LARDER_INSTALL_INCLUDE}/engine
        COMPONENT development FILES_MATCHING PATTERN "*.h" PATTERN "include" EXCLUDE)
install(EXPORT LarderTargets NAMESPACE Larder:: DESTINATION ${LARDER_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LarderConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/LarderConfig.cmake INSTALL_DESTINATION ${LARDER_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/LarderConfigVersion.cmake VERSION ${LARDER_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/LarderConfig.cmake ${CMAKE_BINARY_DIR}/LarderConfigVersion.cmake
        DESTINATION ${LARDER_CMAKE_DIR} COMPONENT development)

# pkg-config: the layers from the top down, as a static link needs them.
set(LARDER_PC_LIBS "")
list(REVERSE LARDER_LAYER_TARGETS)
foreach(layer IN LISTS LARDER_LAYER_TARGETS)
  string(APPEND LARDER_PC_LIBS " -l${layer}")
endforeach()
# Relative to the file itself, so the package works under any prefix.
file(RELATIVE_PATH LARDER_PC_INCLUDE /prefix/${CMAKE_INSTALL_LIBDIR} /prefix/${LARDER_INSTALL_INCLUDE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/larder.pc.in ${CMAKE_BINARY_DIR}/larder.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/larder.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(TARGETS larder-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS larder_sqlite LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tools)
if(TARGET quor-fill)
  install(TARGETS quor-fill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# One Debian package; dpkg-shlibdeps finds what the programs and the
# extension load, and the static libraries need the headers of their two
# dependencies.
set(CPACK_PACKAGE_NAME larder)
set(CPACK_PACKAGE_VERSION ${LARDER_VERSION})
set(CPACK_PACKAGE_CONTACT "Larder developers <larder@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Embedded table engine, its command line, SQL module and Quor Fill")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g-dev, libicu-dev")
set(CPACK_GENERATOR DEB)
include(CPack)
