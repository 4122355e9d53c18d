# The Debian package, built by `tools/norva.sh paket` with CPack:
#   /opt/norva-security/norva-security        the program
#   /lib/systemd/system/norva-security.service
#   /usr/share/applications/norva-security-oeffnen.desktop
#   /usr/share/doc/norva-security/{copyright,changelog.gz}
# The maintainer scripts run `installieren --paket` (configure), which also
# writes the session helper's autostart entry, `deinstallieren --paket`
# (remove) and delete the data directory (purge). Dependencies come from
# dpkg-shlibdeps, plus systemd, whose unit is the only way the service runs.
set(norva_paket ${CMAKE_CURRENT_LIST_DIR})

file(STRINGS ${PROJECT_SOURCE_DIR}/agent/version/version.h norva_versionszeile REGEX "ProgrammVersion = \"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" norva_version "${norva_versionszeile}")

# `cpack` builds only what the package holds, not every target.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(norva_lesbar OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(norva_changelog ${CMAKE_BINARY_DIR}/paket/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${norva_paket}/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/paket)
execute_process(COMMAND gzip -9 -n -c ${norva_paket}/changelog OUTPUT_FILE ${norva_changelog} COMMAND_ERROR_IS_FATAL ANY)

install(TARGETS norva-security RUNTIME DESTINATION opt/norva-security)
install(FILES ${norva_paket}/norva-security.service DESTINATION lib/systemd/system PERMISSIONS ${norva_lesbar})
install(FILES ${norva_paket}/norva-security-oeffnen.desktop DESTINATION usr/share/applications
        PERMISSIONS ${norva_lesbar})
install(FILES ${norva_paket}/copyright ${norva_changelog} DESTINATION usr/share/doc/norva-security
        PERMISSIONS ${norva_lesbar})
install(FILES ${norva_paket}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME norva-security
        PERMISSIONS ${norva_lesbar})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norva-security)
set(CPACK_PACKAGE_VERSION ${norva_version})
set(CPACK_PACKAGE_VENDOR "Norva Security")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norva Security endpoint protection against malware")
set(CPACK_PACKAGE_DESCRIPTION
    "Checks files with its own detection engine and, where installed, ClamAV;\n"
    "runs scans on demand and on a schedule, real-time protection, an encrypted\n"
    "quarantine, ransomware and web protection, as a systemd service with a\n"
    "local web interface.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Norva Security <paket@norva-security.de>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "clamav")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${norva_paket}/postinst ${norva_paket}/prerm ${norva_paket}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
