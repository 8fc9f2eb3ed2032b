# The door for 32-bit ARM boards (a Raspberry Pi 2, 3, 4 or 5 with a 32-bit
# system, and the like: ARMv7 with hard float, Debian's armhf; not ARMv6,
# so no Pi Zero or Pi 1), cross-built with Debian's cross compiler
# (g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# which `make package ARCH=armhf` does. Static, no tests, as for arm64
# (cmake/aarch64.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
# Programs (gzip, strip's prefix is found from the compiler) from the build
# machine; libraries and headers from the target's root only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
