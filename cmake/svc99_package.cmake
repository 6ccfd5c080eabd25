# The Debian package (cpack -G DEB, which scripts/package runs): everything that is installed,
# with Depends computed by dpkg-shlibdeps from the shared libraries that the installed programs
# and libraries link, so a new dependency appears in it by itself.
set(SVC99_PACKAGE_CONTACT "svc99 maintainers <svc99@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME svc99)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SVC99_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SVC 99 dynamic-allocation module for a mainframe-rehosting run time")
set(CPACK_PACKAGE_DESCRIPTION
    "The module validates SVC 99 request blocks and their text units, reports faults as numbered messages and performs valid requests through the host's services. The package holds the shared and static library, headers, CMake and pkg-config files, the reference host library and the svc99 command with its man page and documentation.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# libpq is loaded only when a job step names a PostgreSQL catalog, so no program links it
# and dpkg-shlibdeps cannot see it: recommended, as a catalog file needs none of it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpq5")
set(CPACK_STRIP_FILES ON)
include(CPack)
