# Cross-building for 64-bit Arm with Debian's cross compiler
# (g++-aarch64-linux-gnu); the tests run under qemu-user:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Libraries built for aarch64 outside the sysroot (scripts/test builds
# GoogleTest so) are found under -DCHRSUB_AARCH64_ROOT=<dir>; Debian's arm64
# packages (dpkg --add-architecture arm64) in /usr/lib/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(chrsub_aarch64_sysroot /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${chrsub_aarch64_sysroot} ${CHRSUB_AARCH64_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only aarch64 libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# ctest runs every test binary under the emulator. No -L: qemu would look up
# every absolute name in that tree first, "/" itself too, and chrsub walks
# its names from "/"; the loader and libraries come from Debian's arm64
# packages (libc6:arm64, libstdc++6:arm64) instead.
find_program(CHRSUB_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(CHRSUB_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CHRSUB_QEMU_AARCH64})
endif()

# The package is for the target, not for the machine that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
