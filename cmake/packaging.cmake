# Installation and the Debian package. The version is the project's own
# (project() in the top CMakeLists.txt); the binary's usage text must print
# the same one, which tests/install_test.sh checks.
include(GNUInstallDirs)

install(TARGETS vemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/vemo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/copyright doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemo)
set(CPACK_PACKAGE_VENDOR "the vemo developers")
# The project's own address, as in doc/changelog's entries.
set(CPACK_PACKAGE_CONTACT "vemo maintainers <maintainers@users.noreply.c-seed-9a5a4b70.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find duplicate files across directories and disks")
set(CPACK_PACKAGE_DESCRIPTION [[
vemo walks one or more directory trees and lists the groups of files
that match by name, size and modification date/time, or by any
combination of those and byte-identical contents. It can list the groups
in a short or a long format and in a chosen order, offer each group as a
numbered menu and delete the files picked, and print statistics.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A package ships no debugging symbols, and its directories must not depend
# on the umask of whoever builds it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_gzip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
