# Installation: the library with its headers, CMake package and pkg-config file; the tools in
# the library's private tool folder; the example application. See README "Installing".
include(CMakePackageConfigHelpers)

install(TARGETS quibburnercdr EXPORT quibburnercdrTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quibburnercdr
    DESTINATION ${QUIB_INSTALL_INCLUDEDIR} COMPONENT development
    FILES_MATCHING PATTERN "*.h")

set(quib_tools cdrecord mkisofs Bluvist)
if(TARGET tavrel)
    list(APPEND quib_tools tavrel)
endif()
install(TARGETS ${quib_tools} RUNTIME DESTINATION ${QUIB_INSTALL_TOOLDIR} COMPONENT runtime)
# The example application; the Qt 6 build's is quibburn-qt6, so both packages install together.
if(QUIB_QT_MAJOR EQUAL 6)
    install(PROGRAMS $<TARGET_FILE:quibburn> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME quibburn-qt6 COMPONENT runtime)
else()
    install(TARGETS quibburn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
# The desktop application, named the same way.
if(TARGET quibburn-gui)
    if(QUIB_QT_MAJOR EQUAL 6)
        install(PROGRAMS $<TARGET_FILE:quibburn-gui> DESTINATION ${CMAKE_INSTALL_BINDIR}
            RENAME quibburn-gui-qt6 COMPONENT runtime)
    else()
        install(TARGETS quibburn-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    endif()
endif()

install(EXPORT quibburnercdrTargets NAMESPACE quibburnercdr::
    FILE ${QUIB_NAME}Targets.cmake
    DESTINATION ${QUIB_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quibburnercdrConfig.cmake.in
    ${PROJECT_BINARY_DIR}/${QUIB_NAME}Config.cmake
    INSTALL_DESTINATION ${QUIB_INSTALL_CMAKEDIR}
    PATH_VARS QUIB_INSTALL_TOOLDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${QUIB_NAME}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/${QUIB_NAME}Config.cmake
    ${PROJECT_BINARY_DIR}/${QUIB_NAME}ConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/quibburnercdrDeploy.cmake
    DESTINATION ${QUIB_INSTALL_CMAKEDIR} COMPONENT development)

if(QUIB_QT_MAJOR EQUAL 6)
    set(QUIB_PC_REQUIRES Qt6Core)
else()
    set(QUIB_PC_REQUIRES Qt5Core)
endif()
# Relocatable: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH QUIB_PC_PREFIX_FROM_PCDIR
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/quibburnercdr.pc.in
    ${PROJECT_BINARY_DIR}/${QUIB_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${QUIB_NAME}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# A Debian package of everything above: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME lib${QUIB_NAME})
set(CPACK_PACKAGE_VENDOR "quibburnercdr developers")
set(CPACK_PACKAGE_CONTACT "quibburnercdr developers <quibburnercdr@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Disc-burning library for Qt applications, with its burning and image tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
