# What `cmake --install` puts under the prefix, in the GNU directories.
#
# Component "library" (what a plain `cmake --install BUILD` installs): the library, its header, a
# pkg-config file riz_evu_zerb.pc and the example's source as documentation.
#
# Component "simtoken" (only with `--component simtoken`): the simulated token for machines
# without the maker's token library, its token library beside the library (the library loads it
# from its own directory) and the zerb-token tool. It is left out of the plain install because,
# on a machine with the maker's token library, it would take that library's place.
#
# Tests, benchmarks and example programs are not installed.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME library)

install(TARGETS RIZ_EVU_ZERB_x64 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/include/skf.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/examples/skf_demo.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT library)

# The pkg-config file is written when it is installed, so that it names the prefix installed to
# (`cmake --install BUILD --prefix DIR`), not the one configured. A directory given as an
# absolute path stays as it is. The library file has no "lib" prefix, so it is linked by its
# file name (-l:RIZ_EVU_ZERB_x64.so).
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(zerb_pc_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(zerb_pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(zerb_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(zerb_pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
set(zerb_pc_template ${CMAKE_CURRENT_LIST_DIR}/riz_evu_zerb.pc.in)
set(zerb_pc_file ${CMAKE_BINARY_DIR}/riz_evu_zerb.pc)
install(CODE "
  set(ZERB_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ZERB_PC_LIBDIR [[${zerb_pc_LIBDIR}]])
  set(ZERB_PC_INCLUDEDIR [[${zerb_pc_INCLUDEDIR}]])
  set(ZERB_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${zerb_pc_template}]] [[${zerb_pc_file}]] @ONLY)
  file(INSTALL DESTINATION \"${zerb_pc_destination}\" TYPE FILE FILES [[${zerb_pc_file}]])"
  COMPONENT library)

install(TARGETS SKF_Token_ZERB_x64
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simtoken EXCLUDE_FROM_ALL)
install(TARGETS zerb-token
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simtoken EXCLUDE_FROM_ALL)
