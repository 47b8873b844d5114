# Install rules and the Debian package.
#
#   cmake --build build --target package   ->  build/hostcfg_<version>_<arch>.deb
#
# The package is made by CPack's DEB generator from the same install rules
# that `cmake --install` runs, so the two cannot disagree about where a file
# goes. The dependencies come from dpkg-shlibdeps run on the executable.
# Everything here is Debian-only; a Windows build skips this file.

include(GNUInstallDirs)

set(HOSTCFG_PACKAGE_MAINTAINER "hostcfg developers <hostcfg@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(hostcfg_pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(hostcfg_pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${hostcfg_pkg_out})

# The man page and changelog carry the build's version (the release and the
# commit, as --version prints it).
set(VERSION ${HOSTCFG_BUILD_VERSION})
configure_file(${hostcfg_pkg_src}/hostcfg.8.in ${hostcfg_pkg_out}/hostcfg.8 @ONLY)
configure_file(${hostcfg_pkg_src}/changelog.in ${hostcfg_pkg_out}/changelog @ONLY)

# Debian wants both compressed at the highest level and without a time stamp
# (gzip -n), so that two builds of one source give the same bytes.
find_program(HOSTCFG_GZIP gzip REQUIRED)
foreach(doc hostcfg.8 changelog)
  add_custom_command(
    OUTPUT ${hostcfg_pkg_out}/${doc}.gz
    COMMAND ${HOSTCFG_GZIP} -9nc ${hostcfg_pkg_out}/${doc} > ${hostcfg_pkg_out}/${doc}.gz
    DEPENDS ${hostcfg_pkg_out}/${doc}
    VERBATIM)
endforeach()
add_custom_target(hostcfg_docs ALL
  DEPENDS ${hostcfg_pkg_out}/hostcfg.8.gz ${hostcfg_pkg_out}/changelog.gz)

# An administrator's tool: /usr/sbin. CPack strips it; the compiler's
# .comment section goes too, as Debian's own strip step removes it.
install(TARGETS hostcfg RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(CODE "
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/hostcfg\"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"objcopy failed on the installed hostcfg: \${status}\")
  endif()
")
install(FILES ${hostcfg_pkg_out}/hostcfg.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${hostcfg_pkg_src}/copyright ${hostcfg_pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Examples for the operator: a serving template, a db.cfg whose login the
# built tool encoded, the bindings table of the embedded default, and mode
# 1's template and tables.
add_custom_command(
  OUTPUT ${hostcfg_pkg_out}/examples/db.cfg
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:hostcfg> -DDEPLOY=${hostcfg_pkg_src}/deploy.cfg
          -DOUT=${hostcfg_pkg_out}/examples/db.cfg -P ${hostcfg_pkg_src}/example_db_cfg.cmake
  DEPENDS hostcfg ${hostcfg_pkg_src}/deploy.cfg ${hostcfg_pkg_src}/example_db_cfg.cmake
  VERBATIM)
add_custom_target(hostcfg_examples ALL DEPENDS ${hostcfg_pkg_out}/examples/db.cfg)
install(FILES ${hostcfg_pkg_src}/examples/squid.conf.template ${hostcfg_pkg_out}/examples/db.cfg
              ${hostcfg_pkg_src}/examples/schema.sql
              ${hostcfg_pkg_src}/examples/IISFILTER.CFG.template
              ${hostcfg_pkg_src}/examples/filter_schema.sql
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The verify of the packaged deploy.cfg, and the units that run the tool for
# one host (a oneshot and its timer, not enabled). Debian 12 keeps units in
# /lib/systemd/system.
install(PROGRAMS ${hostcfg_pkg_src}/verify-squid DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/hostcfg)
install(FILES ${hostcfg_pkg_src}/hostcfg@.service ${hostcfg_pkg_src}/hostcfg@.timer
        DESTINATION /lib/systemd/system)

install(FILES ${hostcfg_pkg_src}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME hostcfg)

# The tool looks for /etc/hostcfg/deploy.cfg and nowhere else under /etc,
# whatever the install prefix, hence the absolute folder. It holds logins:
# owner only. A plain `cmake --install` onto a machine that already has the
# file keeps the operator's copy (a package upgrade leaves that to dpkg's
# conffile handling).
install(CODE "
  set(hostcfg_etc \"\$ENV{DESTDIR}/etc/hostcfg\")
  if(EXISTS \"\${hostcfg_etc}/deploy.cfg\")
    message(STATUS \"Keeping: \${hostcfg_etc}/deploy.cfg\")
  else()
    # file(INSTALL) puts DESTDIR in front of the folder itself.
    file(INSTALL DESTINATION /etc/hostcfg TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE
         FILES \"${hostcfg_pkg_src}/deploy.cfg\")
  endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hostcfg)
set(CPACK_PACKAGE_VERSION ${HOSTCFG_BUILD_VERSION})
set(CPACK_PACKAGE_CONTACT ${HOSTCFG_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "regenerates hosting server configuration from the platform database")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"hostcfg makes the configuration files of a web-hosting server anew from the
hosting platform's SQL Server database: the keyword and domain filter of the
web server, and the peers and domain list of the reverse proxy. Each run
does one job, chosen by a mode number, and replaces its outputs safely.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HOSTCFG_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries the tool opens at run time, only in the runs that need them, are
# not seen by dpkg-shlibdeps: the folders that open them name their files,
# and the packages that hold those files become dependencies.
get_property(hostcfg_runtime_libraries GLOBAL PROPERTY HOSTCFG_RUNTIME_LIBRARIES)
set(hostcfg_runtime_depends)
foreach(library ${hostcfg_runtime_libraries})
  execute_process(COMMAND dpkg-query -S "*/${library}"
                  OUTPUT_VARIABLE owner RESULT_VARIABLE owner_status ERROR_QUIET)
  string(REGEX MATCH "^[^:,]+" owner "${owner}")
  if(NOT owner_status EQUAL 0 OR NOT owner)
    message(FATAL_ERROR "no installed package holds ${library}")
  endif()
  list(APPEND hostcfg_runtime_depends ${owner})
endforeach()
list(JOIN hostcfg_runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The default settings name the SQL Server driver; the tool still runs
# without it (on a SQLite file), so it is recommended rather than required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsqliteodbc, squid")
file(WRITE ${hostcfg_pkg_out}/conffiles "/etc/hostcfg/deploy.cfg\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${hostcfg_pkg_out}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
