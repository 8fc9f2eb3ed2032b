#!/bin/sh
# Installs what the build needs when it is missing: as root through apt-get,
# otherwise it prints the line to run and stops. Each argument asks for more:
#   fuzz   clang++ and its libFuzzer runtime for `make fuzz`
#   arm64  the cross compiler for the arm64 door (`make package ARCH=arm64`)
#          and the door's libraries for arm64 (Debian's arm64 packages)
#   armhf  the cross compiler for the armhf door (`make package ARCH=armhf`)
#          and the door's libraries for armhf (Debian's armhf packages)
#   qemu   qemu-user, to run the arm64 and armhf doors on this machine (.ci/run)
#   lintian  Debian's package checker, for the .debs (.ci/run)
set -e
need=""
# Architectures whose Debian packages the cross builds take libraries from.
foreign=""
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
if want arm64; then
  command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need="$need g++-aarch64-linux-gnu"
  # The target's own libvterm, from Debian's arm64 packages (multiarch).
  dpkg --print-foreign-architectures | grep -qx arm64 || foreign="$foreign arm64"
  [ -f /usr/lib/aarch64-linux-gnu/libvterm.a ] || need="$need libvterm-dev:arm64"
fi
if want armhf; then
  command -v arm-linux-gnueabihf-g++ >/dev/null 2>&1 || need="$need g++-arm-linux-gnueabihf"
  dpkg --print-foreign-architectures | grep -qx armhf || foreign="$foreign armhf"
  [ -f /usr/include/vterm.h ] && [ -f /usr/lib/arm-linux-gnueabihf/libvterm.a ] || need="$need libvterm-dev:armhf"
fi
if want qemu; then
  for cpu in aarch64 arm; do
    command -v qemu-$cpu-static >/dev/null 2>&1 || command -v qemu-$cpu >/dev/null 2>&1 ||
      { need="$need qemu-user-static"; break; }
  done
fi
if want lintian; then
  command -v lintian >/dev/null 2>&1 || need="$need lintian"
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
  for arch in $foreign; do dpkg --add-architecture "$arch"; done
  apt-get update -qq >/dev/null || true
  apt-get install -y -qq $need >/dev/null
else
  echo "missing:$need"
  for arch in $foreign; do echo "run: sudo dpkg --add-architecture $arch && sudo apt-get update"; done
  echo "run: sudo apt-get install -y$need"
  exit 1
fi
