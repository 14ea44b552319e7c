# SPDX-License-Identifier: BSD-2-Clause
# Debian packages from the install components (cmake/install.cmake):
#   cpack -G DEB --config <build>/CPackConfig.cmake
# Configure with -DCMAKE_INSTALL_PREFIX=/usr, so that the libraries land in
# the multiarch folder and the plugin and the Python package where Debian's
# GStreamer and Python look (scripts/package.sh does).
#
#   component  package                  holds
#   lib        vuzudovu0                vuzudovu.so.0 and the private platform libraries
#   dev        vuzudovu-dev             headers, link names, pkg-config file, CMake package
#   cli        vuzudovu                 the program, manual pages, bash completion
#   gst        gstreamer1.0-vuzudovu    the GStreamer plugin
#   python     python3-vuzudovu         the Python package
set(VUZUDOVU_PACKAGE_MAINTAINER "vuzudovu developers <maintainers@vuzudovu.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

set(VZ_PACKAGE_lib vuzudovu0)
set(VZ_PACKAGE_dev vuzudovu-dev)
set(VZ_PACKAGE_cli vuzudovu)
set(VZ_PACKAGE_gst gstreamer1.0-vuzudovu)
set(VZ_PACKAGE_python python3-vuzudovu)

set(VZ_COMPONENTS lib dev)
if(TARGET vuzudovu_cli)
  list(APPEND VZ_COMPONENTS cli)
endif()
if(TARGET gstvuzudovu)
  list(APPEND VZ_COMPONENTS gst)
endif()
if(TARGET vuzudovu_python)
  list(APPEND VZ_COMPONENTS python)
endif()

# Every Debian package carries its copyright file and a changelog in
# /usr/share/doc/<package>/. The changelog has one entry, for this version.
string(TIMESTAMP VZ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
  ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog)
foreach(c ${VZ_COMPONENTS})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
                ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VZ_PACKAGE_${c}} COMPONENT ${c})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vuzudovu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VUZUDOVU_PACKAGE_MAINTAINER}")
# BSD 2-Clause (LICENSE). A Debian package has no licence field: its
# copyright file says it in Debian's machine-readable form
# (packaging/copyright); the other generators read these.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE BSD-2-Clause)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${VZ_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE vuzudovu)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps resolves our own libraries in the build tree; the packages
# that hold them are named through the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(t vuzudovu ${VZ_PLATFORM_LIBRARIES})
  get_target_property(_vz_dir ${t} BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_vz_dir})
endforeach()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

foreach(c ${VZ_COMPONENTS})
  string(TOUPPER ${c} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${VZ_PACKAGE_${c}})
endforeach()

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION "temporal noise estimation for 8-bit video (library)
vuzudovu estimates the level of temporal noise in a stream of 8-bit video
frames: one estimator per colour channel, in integer fixed-point arithmetic,
bit-exact across architectures.
.
This package holds the shared library vuzudovu.so.0 and, in a private
folder, the platform libraries it calls.")
# The one public library's shlibs entry; the platform libraries are private.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/shlibs
  "vuzudovu 0 ${VZ_PACKAGE_lib} (>= ${PROJECT_VERSION})\n")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/packaging/shlibs ${PROJECT_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_VZ_LIB_PACKAGE ${VZ_PACKAGE_lib})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-triggers.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_DEV_DESCRIPTION "temporal noise estimation for 8-bit video (development files)
vuzudovu estimates the level of temporal noise in a stream of 8-bit video
frames: one estimator per colour channel, in integer fixed-point arithmetic,
bit-exact across architectures.
.
This package holds the C headers, the pkg-config file (vuzudovu) and the
CMake package (find_package(vuzudovu)).")

set(CPACK_DEBIAN_CLI_PACKAGE_SECTION video)
set(CPACK_COMPONENT_CLI_DEPENDS lib)
set(CPACK_COMPONENT_CLI_DESCRIPTION "temporal noise estimation for 8-bit video (program)
vuzudovu estimates the level of temporal noise in a stream of 8-bit video
frames: one estimator per colour channel, in integer fixed-point arithmetic,
bit-exact across architectures.
.
This package holds the program vuzudovu, which measures the noise of any
file FFmpeg reads, plots it and writes test clips of known noise.")

set(CPACK_DEBIAN_GST_PACKAGE_SECTION video)
set(CPACK_COMPONENT_GST_DEPENDS lib)
set(CPACK_COMPONENT_GST_DESCRIPTION "temporal noise estimation for 8-bit video (GStreamer plugin)
vuzudovu estimates the level of temporal noise in a stream of 8-bit video
frames: one estimator per colour channel, in integer fixed-point arithmetic,
bit-exact across architectures.
.
This package holds the GStreamer element noiseestimate, which measures the
noise of live video and posts it on the bus.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DEPENDS lib)
# vuzudovu.scan runs on a Dask cluster and gives pandas frames when asked.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed, python3-pandas")
# The module is built for this interpreter's version and needs numpy.
if(TARGET vuzudovu_python)
  # Its bytecode, written on first import, is removed with it.
  set(VZ_PY_MODULE_DIR ${CMAKE_INSTALL_PREFIX}/${VUZUDOVU_PYTHON_INSTALL_DIR}/vuzudovu)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/python-prerm.in
    ${PROJECT_BINARY_DIR}/packaging/python/prerm @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/python/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  find_package(Python3 QUIET COMPONENTS Interpreter)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99), python3-numpy")
endif()
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "temporal noise estimation for 8-bit video (Python 3 module)
vuzudovu estimates the level of temporal noise in a stream of 8-bit video
frames: one estimator per colour channel, in integer fixed-point arithmetic,
bit-exact across architectures.
.
This package holds the Python 3 module vuzudovu, which measures numpy
arrays.")

include(CPack)
