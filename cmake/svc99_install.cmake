# How the project installs. A library joins the installation with one call,
#   svc99_install_library(target [EXPORT_NAME name] [PKGCONFIG pc-name] [HEADERS dir...])
# which installs it into the library directory, adds it to the CMake package (find_package(svc99)
# gives svc99::<export name>), installs the given header directories and, with PKGCONFIG, the
# pkg-config file made from <pc-name>.pc.in of the calling directory, or else of cmake/.
#
# An installed tree works from wherever it lies: programs find the libraries through a relative
# run path ($ORIGIN/../lib), libraries find each other through $ORIGIN, and the pkg-config files
# find the prefix from their own place.

file(RELATIVE_PATH SVC99_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(CMAKE_INSTALL_RPATH "$ORIGIN/${SVC99_BIN_TO_LIB}")
file(RELATIVE_PATH SVC99_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SVC99_PC_TO_PREFIX "${SVC99_PC_TO_PREFIX}")

function(svc99_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME;PKGCONFIG" "HEADERS")
  if(arg_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_EXPORT_NAME})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${target} EXPORT svc99Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  foreach(dir IN LISTS arg_HEADERS)
    install(DIRECTORY ${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endforeach()
  if(arg_PKGCONFIG)
    set(template ${CMAKE_CURRENT_SOURCE_DIR}/${arg_PKGCONFIG}.pc.in)
    if(NOT EXISTS ${template})
      set(template ${PROJECT_SOURCE_DIR}/cmake/${arg_PKGCONFIG}.pc.in)
    endif()
    configure_file(${template} ${PROJECT_BINARY_DIR}/${arg_PKGCONFIG}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${arg_PKGCONFIG}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endfunction()

# A man page, compressed as Debian keeps them when gzip is at hand.
function(svc99_install_man_page source)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  find_program(SVC99_GZIP gzip)
  if(SVC99_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_BINARY_DIR}/${name}
      COMMAND ${SVC99_GZIP} -9nf ${PROJECT_BINARY_DIR}/${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    add_custom_target(svc99_man_${name} ALL DEPENDS ${PROJECT_BINARY_DIR}/${name}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endfunction()

# The CMake package of every library installed by svc99_install_library; called once, last.
function(svc99_install_package)
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/svc99)
  install(EXPORT svc99Targets NAMESPACE svc99:: DESTINATION ${dir})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/svc99Config.cmake.in
    ${PROJECT_BINARY_DIR}/svc99Config.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/svc99ConfigVersion.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/svc99Config.cmake ${PROJECT_BINARY_DIR}/svc99ConfigVersion.cmake
    DESTINATION ${dir})
endfunction()
