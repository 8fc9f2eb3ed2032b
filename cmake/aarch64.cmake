# The door for 64-bit ARM boards (a Raspberry Pi 3, 4 or 5 with a 64-bit
# system, and the like), cross-built with Debian's cross compiler
# (g++-aarch64-linux-gnu):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake
# which `make package ARCH=arm64` does. The door links statically as on the
# build machine; the tests are built for the build machine only, so a cross
# build leaves them out.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ROAMNIK_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
