# Installs the build tree into a fresh prefix, then builds and runs a C host
# against it twice: through find_package(gen) and through pkg-config.
# Arguments: -DBIN=<build dir> -DSRC=<source dir> -DWORK=<scratch dir>
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BIN} --prefix ${prefix})
foreach(f include/gen.h include/gen/gen_log.h share/gen/errs/gen_fs.err)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${SRC}/tests/install -B ${WORK}/host -DCMAKE_PREFIX_PATH=${prefix}
    -DHOST_SOURCE=${SRC}/tests/c_header.c)
run(${CMAKE_COMMAND} --build ${WORK}/host)
file(GLOB libdirs ${prefix}/lib*)
list(GET libdirs 0 libdir)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/host/host)
# The installed library finds the data installed beside it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/host/host datadir
                OUTPUT_VARIABLE datadir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
file(REAL_PATH "${prefix}/share/gen" want)
if(NOT rc EQUAL 0 OR NOT datadir STREQUAL want)
  message(FATAL_ERROR "data directory: '${datadir}', expected '${want}'")
endif()
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
                  ${PKG_CONFIG} --cflags --libs gen
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know gen")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(cc -o ${WORK}/host_pc ${SRC}/tests/c_header.c ${flags})
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/host_pc)
endif()
message(STATUS "installed package and pkg-config file serve a C host")
