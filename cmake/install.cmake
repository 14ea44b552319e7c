# SPDX-License-Identifier: BSD-2-Clause
# Installation: headers, libraries, pkg-config file and CMake package; the
# program's manual pages and bash completion; the Debian packages (CPack).
#
# Components, one Debian package each (cmake/packaging.cmake):
#   lib     vuzudovu.so.0 and the platform libraries in their private folder
#   dev     headers, link names, pkg-config file, CMake package
#   cli     the program, its manual pages and completion (tools/cli)
#   gst     the GStreamer plugin (gst/)
#   python  the Python package (python/)
include(CMakePackageConfigHelpers)

set(VZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vuzudovu)
set(VZ_PLATFORM_LIBRARIES imgcore pxops qmath diag)

install(FILES include/noise.h platform/imgcore.h platform/pxops.h
              platform/qmath.h platform/diag.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vuzudovu COMPONENT dev)
install(TARGETS vuzudovu EXPORT vuzudovuTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vuzudovu)
install(TARGETS ${VZ_PLATFORM_LIBRARIES} EXPORT vuzudovuTargets
        LIBRARY DESTINATION ${VUZUDOVU_PRIVATE_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
# A client that calls a platform library itself (every client of noise.h
# makes its frames with imgcore) must find it in the private folder at run
# time too: the imported targets carry the run path.
foreach(lib ${VZ_PLATFORM_LIBRARIES})
  target_link_options(${lib} INTERFACE
    "$<INSTALL_INTERFACE:LINKER:-rpath,$<INSTALL_PREFIX>/${VUZUDOVU_PRIVATE_LIBDIR}>")
endforeach()
install(EXPORT vuzudovuTargets NAMESPACE vuzudovu:: DESTINATION ${VZ_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/vuzudovuConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfig.cmake
  INSTALL_DESTINATION ${VZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfigVersion.cmake
        DESTINATION ${VZ_CMAKE_DIR} COMPONENT dev)

# Relocatable: paths are relative to the .pc file's own folder.
file(RELATIVE_PATH VZ_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VZ_PC_TO_PREFIX "${VZ_PC_TO_PREFIX}")
configure_file(cmake/vuzudovu.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vuzudovu.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vuzudovu.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The program's manual pages and bash completion, both written from its own
# --help at build time (packaging/manpages.sh, packaging/completion.sh), so
# they say what the program says. help2man comes from scripts/deps.sh.
if(TARGET vuzudovu_cli)
  set(VZ_MAN_DIR ${PROJECT_BINARY_DIR}/man)
  set(VZ_COMPLETION ${PROJECT_BINARY_DIR}/completion/vuzudovu)
  find_program(VZ_HELP2MAN help2man)
  if(VZ_HELP2MAN)
    add_custom_command(OUTPUT ${VZ_MAN_DIR}/vuzudovu.1.gz
      COMMAND ${PROJECT_SOURCE_DIR}/packaging/manpages.sh $<TARGET_FILE:vuzudovu_cli>
              ${PROJECT_VERSION} ${VZ_MAN_DIR}
      DEPENDS vuzudovu_cli ${PROJECT_SOURCE_DIR}/packaging/manpages.sh
      COMMENT "Writing the manual pages from vuzudovu --help")
    add_custom_target(vuzudovu_man ALL DEPENDS ${VZ_MAN_DIR}/vuzudovu.1.gz)
    install(DIRECTORY ${VZ_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  else()
    message(WARNING "vuzudovu: no manual pages without help2man (apt-get install help2man)")
  endif()

  # The generator makes no folder for an output (Unix Makefiles does not; Ninja
  # does): the command makes its own.
  add_custom_command(OUTPUT ${VZ_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completion
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/completion.sh $<TARGET_FILE:vuzudovu_cli>
            ${VZ_COMPLETION}
    DEPENDS vuzudovu_cli ${PROJECT_SOURCE_DIR}/packaging/completion.sh
    COMMENT "Writing the bash completion from vuzudovu --help")
  add_custom_target(vuzudovu_completion ALL DEPENDS ${VZ_COMPLETION})
  # Where bash-completion loads completions from when it is installed under
  # this prefix, else its usual place under the prefix.
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(_vz_bc_prefix bash-completion prefix)
    pkg_get_variable(_vz_bc_dir bash-completion completionsdir)
  endif()
  if(_vz_bc_dir AND _vz_bc_prefix STREQUAL CMAKE_INSTALL_PREFIX)
    file(RELATIVE_PATH _vz_bc_default "${_vz_bc_prefix}" "${_vz_bc_dir}")
  else()
    set(_vz_bc_default "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
  endif()
  set(VUZUDOVU_COMPLETION_DIR "${_vz_bc_default}" CACHE STRING
    "Installation directory of the bash completion, relative to the install prefix")
  install(FILES ${VZ_COMPLETION} DESTINATION ${VUZUDOVU_COMPLETION_DIR} COMPONENT cli)

  if(VUZUDOVU_TESTS)
    # With help2man, the manual pages are checked beside the completion.
    set(_vz_man_to_check)
    if(VZ_HELP2MAN)
      set(_vz_man_to_check ${VZ_MAN_DIR})
    endif()
    add_test(NAME bash_completion
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_completion.sh
              $<TARGET_FILE:vuzudovu_cli> ${VZ_COMPLETION} ${_vz_man_to_check})
  endif()
endif()

include(cmake/packaging.cmake)
