# SPDX-License-Identifier: BSD-2-Clause
# 32-bit x86 (i386) with the host's GCC and -m32.
#
# Needs Debian's libc6-dev-i386, lib32gcc-12-dev and lib32stdc++-12-dev. The
# gcc-multilib metapackage is not needed (it conflicts with the ARM cross
# compiler): the one thing it adds, the <asm/...> kernel headers, are taken
# from the host's multiarch folder, which serves both word sizes, searched
# after every other folder.
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i386.cmake
#
# Test programs run natively on an x86-64 kernel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

set(_vz_i386_flags "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${_vz_i386_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_vz_i386_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# 32-bit libraries live beside the host's; never pick a 64-bit one.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS ON)
