#!/bin/sh
# Installs what the build needs when it is missing: as root through apt-get,
# otherwise it prints the line to run and stops. Each argument asks for more:
#   fuzz   clang++ and its libFuzzer runtime for `make fuzz`
#   arm64  the cross compiler and the target's libvterm for the arm64 door
#          (`make package ARCH=arm64`)
#   qemu   qemu-user, to run the arm64 door on this machine (.ci/run)
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev libgmock-dev"
# The sysop's shell runs in libvterm, linked statically.
[ -f "/usr/lib/$(gcc -dumpmachine 2>/dev/null)/libvterm.a" ] || need="$need libvterm-dev"
want() {
  for a in $args; do [ "$a" = "$1" ] && return 0; done
  return 1
}
args="$*"
add_arch=""
if want arm64; then
  command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need="$need g++-aarch64-linux-gnu"
  # The target's own libvterm, from Debian's arm64 packages (multiarch).
  if [ ! -f /usr/lib/aarch64-linux-gnu/libvterm.a ]; then
    need="$need libvterm-dev:arm64"
    add_arch="$add_arch arm64"
  fi
fi
if want qemu; then
  command -v qemu-aarch64-static >/dev/null 2>&1 || command -v qemu-aarch64 >/dev/null 2>&1 ||
    need="$need qemu-user-static"
fi
if want fuzz; then
  if ! command -v clang++ >/dev/null 2>&1; then
    need="$need clang libclang-rt-14-dev"
  else
    # The runtime comes in its own package: try to link an empty target.
    probe=$(mktemp -d)
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
    clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || need="$need libclang-rt-14-dev"
    rm -rf "$probe"
  fi
fi
# door_bench counts the door's system calls with strace; without it the
# bench says it cannot count, so only root's install takes it on the way.
if [ "$(id -u)" = 0 ] && ! command -v strace >/dev/null 2>&1; then
  need="$need strace"
fi
[ -n "$need" ] || exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  for arch in $add_arch; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  done
  apt-get update -qq >/dev/null || true
  apt-get install -y -qq $need >/dev/null
else
  echo "missing:$need"
  for arch in $add_arch; do echo "run: sudo dpkg --add-architecture $arch"; done
  echo "run: sudo apt-get update && sudo apt-get install -y$need"
  exit 1
fi
