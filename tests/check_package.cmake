# The Debian package check as one ctest test (label package): builds the
# package from this build folder, then runs check_package.py on it.
#
#   cmake -DBUILD_DIR=build -DSOURCE_DIR=. -P tests/check_package.cmake
file(GLOB old_debs ${BUILD_DIR}/hostcfg_*.deb)
if(old_debs)
  file(REMOVE ${old_debs})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target package
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "package: the package target failed (${status})")
endif()
file(GLOB debs ${BUILD_DIR}/hostcfg_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "package: expected one ${BUILD_DIR}/hostcfg_*.deb, found: ${debs}")
endif()
set(ENV{HOSTCFG_DEB} ${debs})
execute_process(COMMAND python3 -m unittest -v check_package
                WORKING_DIRECTORY ${SOURCE_DIR}/tests RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "package: check_package failed (${status})")
endif()
