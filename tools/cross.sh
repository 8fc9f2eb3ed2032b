#!/bin/sh
# The door for an ARM board, as .ci/run checks it: `sh tools/cross.sh arm64`
# or `armhf`. Cross-built (static, with Debian's cross compiler) into
# build-ARCH with its .deb, then games played with it under qemu-user by
# this machine's end-to-end tests, which ROAMNIK_E2E_DOOR points at it.
# Needs the native build (`make test`) for the tests themselves. JOBS as
# for make.
set -e
cd "$(dirname "$0")/.."
arch=$1
# The cross tools' prefix, what readelf calls the machine, qemu's name for it.
case $arch in
  arm64) triplet=aarch64-linux-gnu machine=AArch64 cpu=aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf machine=ARM cpu=arm ;;
  *) echo "usage: sh tools/cross.sh arm64|armhf" >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
sh tools/deps.sh "$arch" qemu
make package ARCH="$arch" JOBS="$jobs"

fail() { echo "$arch: $*" >&2; exit 1; }
door=$(pwd)/build-$arch/roamnik
header=$($triplet-readelf -h "$door")
case $header in
  *"Machine:"*" $machine"*) ;;
  *) fail "$door is not an $machine program" ;;
esac
# armhf is ARMv7 with the hard-float calling convention.
if [ "$arch" = armhf ]; then
  case $header in *hard-float*) ;; *) fail "$door is not hard-float" ;; esac
  $triplet-readelf -A "$door" | grep -q 'Tag_CPU_arch: v7$' || fail "$door is not for ARMv7"
fi
case $($triplet-readelf -l "$door") in
  *interpreter*) fail "$door is not static" ;;
esac
deb=$(ls build-$arch/roamnik_*_$arch.deb)
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"

# No binfmt needed: a script that starts the door under qemu-user.
qemu=$(command -v qemu-$cpu-static || command -v qemu-$cpu)
wrapper=$(pwd)/build-$arch/roamnik-qemu
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$qemu" "$door" >"$wrapper"
chmod 755 "$wrapper"
[ "$("$wrapper" --version)" = "$(build/roamnik --version)" ] || fail "the door does not run under $qemu"

# Whole games on a socket, telnet, a stdio pty and the other interfaces, the
# sysop's console and chat, hang-ups and signals, the call log.
games='DoorEndToEnd.AnsiCallerPlaysAWholeGameToTheFarewell:DoorEndToEnd.HangUp*:DoorEndToEnd.TerminateSignal*'
games="$games:TelnetCaller.AWholeGame*:StdioCaller.*:Interfaces/OtherInterface.*:SysopConsole.ChatShows*"
games="$games:SysopConsole.StatusPages*:CallLog.*:CallerHangsUp.*"
ROAMNIK_E2E_DOOR=$wrapper build/tests/e2e/e2e_tests --gtest_filter="$games" --gtest_brief=1
echo "$arch: $deb, and the door played under $qemu"
