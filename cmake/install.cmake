# What a sysop gets with `cmake --install` and the Debian package: the
# programs in bin/, the speech package in lib/ke-vorta/speech/ (installed by
# speech/), the logon wrapper beside the door, examples, guide and man pages.

# The wrapper finds the door and kvcommand beside itself, in the build tree too.
configure_file(${PROJECT_SOURCE_DIR}/logon/ke-vorta-logon
    ${CMAKE_BINARY_DIR}/bin/ke-vorta-logon COPYONLY)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/logon/ke-vorta-logon DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ke-vorta/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB KEVORTA_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/man/*.1)
install(FILES ${KEVORTA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The two static programs are known to lintian (see the file).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ke-vorta)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ke-vorta)
set(CPACK_PACKAGE_VENDOR "KE-VORTA developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that announces a caller's logon to the sysop by speech")
set(CPACK_PACKAGE_CONTACT "KE-VORTA developers <sysop@ke-vorta.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The speech engine, its voices and the sound libraries are loaded at run
# time (dlopen), so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libflite1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
