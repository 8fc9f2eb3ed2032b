# The door for 32-bit ARM boards (a Raspberry Pi 2, 3, 4 or 5 with a 32-bit
# system, and the like: ARMv7 with hard float, Debian's armhf; not ARMv6,
# so no Pi Zero or Pi 1), cross-built with Debian's cross compiler
# (g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# which `make package ARCH=armhf` does. Static, no tests, as for arm64.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ROAMNIK_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
