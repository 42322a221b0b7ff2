# Run by make install: the loader's service and timer where systemd looks
# for them, and its settings file, root's alone (mode 0600, as the
# connection may hold a password). Under the prefix /usr (the package) that
# is /usr/lib/systemd/system and /etc/pptest; under any other prefix P,
# P/lib/systemd/system (systemd reads /usr/local/lib/systemd/system too) and
# P/etc/pptest. The service runs the pptest-report of this prefix. Expects
# SOURCE_DIR, BUILD_DIR (where the unit is made) and BINDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${prefix}/etc")
endif()
set(BINDIR "${prefix}/${BINDIR}")
set(SYSCONFDIR "${sysconf}")
file(READ "${SOURCE_DIR}/packaging/pptest-report-load.service.in" unit)
string(CONFIGURE "${unit}" unit @ONLY)
file(WRITE "${BUILD_DIR}/packaging/pptest-report-load.service" "${unit}")
file(INSTALL "${BUILD_DIR}/packaging/pptest-report-load.service"
             "${SOURCE_DIR}/packaging/pptest-report-load.timer"
     DESTINATION "${prefix}/lib/systemd/system" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${SOURCE_DIR}/packaging/report.conf" DESTINATION "${sysconf}/pptest"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
