# Installation: headers, libraries, pkg-config file and CMake package.
include(CMakePackageConfigHelpers)

install(FILES include/noise.h platform/imgcore.h platform/pxops.h
              platform/qmath.h platform/diag.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vuzudovu)
install(TARGETS vuzudovu imgcore pxops qmath diag EXPORT vuzudovuTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vuzudovu)
install(EXPORT vuzudovuTargets NAMESPACE vuzudovu::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vuzudovu)

configure_package_config_file(cmake/vuzudovuConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vuzudovu)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vuzudovuConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vuzudovu)

# Relocatable: paths are relative to the .pc file's own folder.
file(RELATIVE_PATH VZ_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/vuzudovu.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vuzudovu.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vuzudovu.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
