# SPDX-License-Identifier: BSD-2-Clause
# 32-bit ARM, hard-float ABI (arm-linux-gnueabihf), with Debian's cross
# compiler (g++-arm-linux-gnueabihf) and its sysroot. NEON is switched on so
# that the pixel primitives' NEON versions are built and tested beside the
# portable ones.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
#
# Test programs run under qemu-arm (Debian's qemu-user) with the sysroot's
# loader and libraries; ctest adds the emulator to every test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VZ_ARM_TRIPLE arm-linux-gnueabihf)
set(VZ_ARM_SYSROOT /usr/${VZ_ARM_TRIPLE})

set(CMAKE_C_COMPILER ${VZ_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VZ_ARM_TRIPLE}-g++)

set(_vz_arm_flags "-mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${_vz_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_vz_arm_flags}")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${VZ_ARM_SYSROOT})

# Headers and libraries from the cross sysroot (plus any prefix passed in
# CMAKE_PREFIX_PATH); programs from the host.
set(CMAKE_FIND_ROOT_PATH ${VZ_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
