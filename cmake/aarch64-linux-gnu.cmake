# Cross-build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu)
# and the arm64 libraries of a multiarch system (zlib1g-dev:arm64, libgtest-dev:arm64,
# libstdc++6:arm64 to run the binaries):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The binaries run on such a machine, or here under qemu-user:
#   qemu-aarch64 build-arm64/dunal ...
# (the multiarch run-time libraries, not the cross toolchain's: mixing the two C libraries
# hangs the first thread start).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the arm64 libraries live in /usr/lib/aarch64-linux-gnu beside the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Test executables started by CTest go through the emulator when there is one.
find_program(DUNAL_QEMU_AARCH64 qemu-aarch64)
if(DUNAL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DUNAL_QEMU_AARCH64})
endif()
