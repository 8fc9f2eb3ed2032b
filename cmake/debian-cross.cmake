# What the toolchain files for the ARM doors (aarch64.cmake, armhf.cmake)
# share: Debian's cross compiler for ROAMNIK_CROSS_TRIPLET and its target
# root, which each sets before it includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${ROAMNIK_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ROAMNIK_CROSS_TRIPLET})
# Programs (gzip, strip's prefix is found from the compiler) from the build
# machine; libraries and headers from the target's root only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
