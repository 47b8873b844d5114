# Writes the example db.cfg of the package with the built tool's --encode,
# so the example's login is the one the tool reads back. The tool runs from
# a copy beside the packaged deploy.cfg, so the encoding follows the
# packaged settings and never the build machine's /etc/hostcfg.
#
#   cmake -DTOOL=build/hostcfg -DDEPLOY=packaging/deploy.cfg
#         -DOUT=build/packaging/examples/db.cfg -P packaging/example_db_cfg.cmake
set(user "hostcfg_web")
set(password "CHANGE-ME")

get_filename_component(out_dir ${OUT} DIRECTORY)
set(work ${out_dir}/encode.tmp)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY ${TOOL} DESTINATION ${work})
configure_file(${DEPLOY} ${work}/deploy.cfg COPYONLY)
get_filename_component(tool_name ${TOOL} NAME)

function(encode value result)
  file(WRITE ${work}/value "${value}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${work}/${tool_name} --encode
                  INPUT_FILE ${work}/value OUTPUT_VARIABLE encoded ERROR_VARIABLE errors
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "hostcfg --encode failed (${status}): ${errors}")
  endif()
  set(${result} ${encoded} PARENT_SCOPE)
endfunction()

encode("${user}" encoded_user)
encode("${password}" encoded_password)
file(REMOVE_RECURSE ${work})

# Comments stay above the section: the settings reader would take a key
# name followed by "=" anywhere inside it.
file(WRITE ${OUT}
"# Example db.cfg of hostcfg: the login of modes 2 and 3, read from the folder
# they run in (mode 1 reads the file FilterSettingsPath names). Copy it there
# with mode 0600 and put in your server, database and login. This one logs in
# as ${user} with the password ${password}, written with
#
#   printf %s '${user}' | hostcfg --encode
#   hostcfg --encode        (asks for the password without showing it)
#
# DBIP is the SQL Server as host,port. For the embedded default (a SQLite
# file, DatabaseClient=sqlite in deploy.cfg) DBNAME is the file's path and
# the login is not used.

[MainHost]
DBIP=192.0.2.5,1433
DBNAME=vimsek
DBUSER_E_COM=${encoded_user}
DBPWD_E_COM=${encoded_password}
")
