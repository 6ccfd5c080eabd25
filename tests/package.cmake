# Makes the Debian package of the build with CPack, checks its fields and files, unpacks it
# with dpkg -x into a scratch root (never into the machine's /usr) and uses it from there: the
# unpacked command runs by its relative run path alone, the consumers built with the unpacked
# CMake package by the run path CMake gives them; the C host, linked with -L alone, finds the
# library through LD_LIBRARY_PATH, as the dynamic linker knows nothing of the scratch root.
#   cmake -DSOURCE=.. -DBUILD=.. -DBINARY=.. -DPREFIX=/usr -DLIBDIR=.. -DVERSION=x.y.z -DCC=.. -DCXX=..
#         -DCPACK=.. -P package.cmake
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS OR NOT CPACK)
  message("SKIPPED: dpkg-deb, dpkg-shlibdeps (dpkg-dev) or cpack is missing")
  return()
endif()
file(REMOVE_RECURSE ${BINARY})
set(root ${BINARY}/root)
set(usr ${root}${PREFIX})
set(work ${BINARY}/work)
file(MAKE_DIRECTORY ${work})

# run(NAME COMMAND...): runs a command with no LD_LIBRARY_PATH; its output lands in ${NAME}_out.
function(run name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "${name} failed (${rc}):\n${out}\n${err}")
  endif()
  set(${name}_out "${out}" PARENT_SCOPE)
endfunction()

run(cpack ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${BINARY}/out)
file(GLOB deb ${BINARY}/out/svc99_*.deb)
list(LENGTH deb n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one svc99_*.deb, found: ${deb}")
endif()

run(fields ${DPKG_DEB} --field ${deb} Package Version Depends Recommends)
foreach(want "Package: svc99" "Version: ${VERSION}" "Depends: .*libc6" "Depends: .*libsqlite3" "Depends: .*libstdc\\+\\+6"
    "Recommends: libpq5")
  if(NOT fields_out MATCHES "${want}")
    message(FATAL_ERROR "the package's fields lack '${want}':\n${fields_out}")
  endif()
endforeach()

run(unpack ${DPKG_DEB} -x ${deb} ${root})
foreach(f bin/svc99 include/svc99/svc99.h include/svc99/host.h include/svc99/refhost.h
    ${LIBDIR}/libsvc99.so.0 ${LIBDIR}/libsvc99.a ${LIBDIR}/libsvc99-refhost.so.0 ${LIBDIR}/libsvc99-text.so.0
    ${LIBDIR}/cmake/svc99/svc99Config.cmake ${LIBDIR}/pkgconfig/svc99.pc ${LIBDIR}/pkgconfig/svc99-refhost.pc
    ${LIBDIR}/pkgconfig/svc99-text.pc
    share/man/man1/svc99.1.gz share/doc/svc99/host.md share/doc/svc99/examples/main.job)
  if(NOT EXISTS ${usr}/${f})
    message(FATAL_ERROR "not in the package: ${PREFIX}/${f}")
  endif()
endforeach()

run(version ${usr}/bin/svc99 --version)
if(NOT version_out STREQUAL "svc99 ${VERSION}")
  message(FATAL_ERROR "svc99 --version printed '${version_out}', not 'svc99 ${VERSION}'")
endif()
run(command ${usr}/bin/svc99 --json --catalog ${work}/catalog.db --data-dir ${work}/data "alloc fi(sysut1) dummy rtddn")
if(NOT command_out MATCHES "\"r15\":0," OR NOT command_out MATCHES "\"value\":\"SYSUT1\"")
  message(FATAL_ERROR "the unpacked command did not allocate:\n${command_out}")
endif()

set(env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${usr}/${LIBDIR})
run(c_host_build ${CC} -std=c11 -I${usr}/include ${SOURCE}/tests/c_headers.c -L${usr}/${LIBDIR} -lsvc99
  -o ${BINARY}/c_host)
run(c_host ${env} ${BINARY}/c_host)

run(configure ${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer -B ${BINARY}/build -DCMAKE_PREFIX_PATH=${usr}
  -DCMAKE_CXX_COMPILER=${CXX})
run(build ${CMAKE_COMMAND} --build ${BINARY}/build)
run(consumer ${BINARY}/build/consumer)
run(refhost_consumer ${BINARY}/build/refhost_consumer ${work})
