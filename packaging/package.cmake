# make install puts the programs in bin, their compressed man pages in
# share/man/man1, and in share/doc/pptest the README, the example scenarios,
# the copyright file and the changelog, the loader's systemd service and
# timer in lib/systemd/system and its settings in /etc/pptest (etc/pptest
# under a prefix other than /usr), under the prefix (DESTDIR stages it
# elsewhere, as for a package), the programs stripped and their debug
# symbols split off into BUILD/debug/.build-id (gdb -iex 'set
# debug-file-directory BUILD/debug'). make package turns the same tree into
# a .deb through CPack: its dependencies computed from the programs' shared
# libraries and its Maintainer field from PPTEST_MAINTAINER.
include(GNUInstallDirs)
install(TARGETS pptest pptest-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "set(PROGRAMS pptest pptest-report)
set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(DEBUG_DIR \"${CMAKE_BINARY_DIR}/debug\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/packaging/split-debug.cmake)
install(FILES ${MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB SCENARIO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scenarios/*)
install(FILES ${SCENARIO_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/scenarios)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME pptest)
# The loader's service, its timer and its settings (packaging/install-service.cmake).
install(CODE "set(SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(BUILD_DIR \"${CMAKE_BINARY_DIR}\")
set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/packaging/install-service.cmake)

# The maintainer: the setting, else Debian's DEBFULLNAME and DEBEMAIL.
set(PPTEST_MAINTAINER "" CACHE STRING "The package's Maintainer field, \"Name <address>\"")
set(maintainer "${PPTEST_MAINTAINER}")
if(NOT maintainer AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  string(STRIP "${maintainer}" maintainer)
endif()
if(NOT maintainer)
  set(maintainer "pptest maintainers <pptest-maintainers@lists.example.org>")
endif()
if(NOT maintainer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "PPTEST_MAINTAINER is \"${maintainer}\", not \"Name <address>\"")
endif()

# The Debian changelog of this version, compressed as Debian installs it.
# (SOURCE_DATE_EPOCH, where set, dates it for a reproducible package.)
string(TIMESTAMP PPTEST_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(PPTEST_MAINTAINER_FIELD "${maintainer}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
                   COMMAND ${GZIP} -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pptest)
set(CPACK_PACKAGE_VENDOR "pptest")
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test station for patch-panel printed circuit boards")
# The extended description alone: CPack puts the summary before it.
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen text-mode station that drives the capacitance, high-voltage,
resistance and self-test cards of a patch-panel test rig through the PC's
parallel port, shows one result row per line, and keeps each board's result
file and progress flags. A simulated rig runs the whole station without the
hardware.

pptest-report turns the stations' result files into CSV, JSON Lines, yield
figures, an SQLite or PostgreSQL database and a page of charts.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The maintainer scripts make the loader's account and tell systemd of its
# units (the timer is left for the administrator to enable, once the
# settings name the database); the settings file is a conffile.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
