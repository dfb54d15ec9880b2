# What a sysop gets with `cmake --install` and the Debian package: the
# programs in bin/, the speech package in lib/ke-vorta/speech/ (installed by
# speech/; the logon wrapper by logon/, beside the door), examples, guide, man pages
# (compressed, as Debian keeps them), copyright and changelog.

# The error positions of this build and the script that reads them.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/error-position DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME ke-vorta-error-position)
install(FILES ${CMAKE_BINARY_DIR}/error-positions.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/ke-vorta)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ke-vorta/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages and the changelog gzipped with -9n: no name or time stamp inside,
# so the package is the same from build to build.
find_program(KEVORTA_GZIP gzip REQUIRED)
file(GLOB KEVORTA_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/man/*.1)
set(KEVORTA_COMPRESSED_DOCUMENTS)
foreach(page ${KEVORTA_MAN_PAGES})
    get_filename_component(name ${page} NAME)
    set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${KEVORTA_GZIP} -9n -c ${page} > ${compressed}
        DEPENDS ${page} VERBATIM)
    list(APPEND KEVORTA_COMPRESSED_DOCUMENTS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(KEVORTA_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${KEVORTA_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${KEVORTA_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${KEVORTA_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
list(APPEND KEVORTA_COMPRESSED_DOCUMENTS ${KEVORTA_CHANGELOG})
add_custom_target(kevorta_documents ALL DEPENDS ${KEVORTA_COMPRESSED_DOCUMENTS})
install(FILES ${KEVORTA_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The two static programs are known to lintian (see the file).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ke-vorta)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ke-vorta)
set(CPACK_PACKAGE_VENDOR "KE-VORTA developers")
set(CPACK_PACKAGE_CONTACT "KE-VORTA developers <sysop@ke-vorta.invalid>")
# CPack indents each line after the summary itself and marks empty lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "BBS door that announces a caller's logon to the sysop by speech
KE-VORTA is a door for bulletin-board systems: when a caller logs on, the
BBS starts it, and it speaks the caller's name and facts from the drop file
DOOR.SYS on the sysop's sound device (or into WAV files), shows a short
screen on the sysop's local console and returns to the BBS.

The package holds the door ke-vorta, its setup program ke-vorta-setup,
the wrapper ke-vorta-logon that hooks it into a BBS logon event and checks
a node before a caller comes, the DOS-like command processor kvcommand,
and a speech package (SBTALKER, READ, REMOVE) built on CMU Flite and, for
its HTS voice, the festival library.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The speech engine, its voices and the sound libraries are loaded at run
# time (dlopen), so dpkg-shlibdeps cannot see them. Festival's library is
# seen in its module; its data and the HTS voice are festival's packages,
# wanted only for the voice slt-hts (it brings festival's data and the CMU
# dictionary).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libflite1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0, festvox-us-slt-hts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
