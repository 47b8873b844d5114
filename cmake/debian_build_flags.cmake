# Debian's build flags, as dpkg-buildflags gives them with every hardening
# feature on: fortified C library calls, the stack protector, format checks,
# a read-only relocation table bound at start (relro, bind-now). The build
# type keeps the choice of optimisation and debug information, so -O and -g
# are left out, and so is -ffile-prefix-map (tests find their fixtures from
# __FILE__); the fortify define needs optimisation and goes to every build
# type but Debug. Sanitizer builds and Windows builds take none of it.
option(HOSTCFG_DEBIAN_FLAGS "Build with the hardening flags of dpkg-buildflags" ON)
if(HOSTCFG_DEBIAN_FLAGS AND NOT WIN32 AND NOT HOSTCFG_SANITIZE)
  find_program(HOSTCFG_DPKG_BUILDFLAGS dpkg-buildflags)
endif()
if(HOSTCFG_DPKG_BUILDFLAGS AND NOT WIN32 AND NOT HOSTCFG_SANITIZE AND HOSTCFG_DEBIAN_FLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${HOSTCFG_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE hostcfg_flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE hostcfg_status)
    if(NOT hostcfg_status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${hostcfg_status})")
    endif()
    separate_arguments(hostcfg_flags UNIX_COMMAND "${hostcfg_flags}")
    list(FILTER hostcfg_flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*)$")
    set(HOSTCFG_DEB_${kind} ${hostcfg_flags})
  endforeach()
  foreach(flag ${HOSTCFG_DEB_CPPFLAGS})
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        add_compile_options(-U_FORTIFY_SOURCE ${flag})
      endif()
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  add_compile_options(${HOSTCFG_DEB_CXXFLAGS})
  # The fortified headers mark read, write, fchown and the like
  # warn_unused_result, which a (void) cast does not quiet: such a call's
  # result is checked, in the tests too, and -Werror holds for it.
  add_link_options(${HOSTCFG_DEB_LDFLAGS})
  message(STATUS "Debian build flags: ${HOSTCFG_DEB_CPPFLAGS} ${HOSTCFG_DEB_CXXFLAGS} ${HOSTCFG_DEB_LDFLAGS}")
endif()
