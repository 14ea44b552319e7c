# SPDX-License-Identifier: BSD-2-Clause
# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# The library package leaves the loader's cache to its ldconfig trigger
# (packaging.cmake); CPack gives every package with a library in /usr/lib a
# postinst and a postrm that call ldconfig themselves, and this takes them
# out of the library package again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_VZ_LIB_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/vz-repack")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
