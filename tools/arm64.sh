#!/bin/sh
# The door for arm64 boards, as .ci/run checks it: cross-built (static, with
# Debian's cross compiler) into build-arm64 with its .deb, then games played
# with it under qemu-user by this machine's end-to-end tests, which
# ROAMNIK_E2E_DOOR points at it. Needs the native build (`make test`) for
# the tests themselves. JOBS as for make.
set -e
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
sh tools/deps.sh arm64 qemu
make package ARCH=arm64 JOBS="$jobs"

door=$(pwd)/build-arm64/roamnik
header=$(aarch64-linux-gnu-readelf -h "$door")
program_headers=$(aarch64-linux-gnu-readelf -l "$door")
case $header in
  *AArch64*) ;;
  *) echo "arm64: $door is not an AArch64 program" >&2; exit 1 ;;
esac
case $program_headers in
  *interpreter*) echo "arm64: $door is not static" >&2; exit 1 ;;
esac
deb=$(ls build-arm64/roamnik_*_arm64.deb)
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "arm64: $deb is not for arm64" >&2; exit 1; }

# No binfmt needed: a script that starts the door under qemu-user.
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64)
wrapper=$(pwd)/build-arm64/roamnik-qemu
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$qemu" "$door" >"$wrapper"
chmod 755 "$wrapper"
[ "$("$wrapper" --version)" = "$(build/roamnik --version)" ] || { echo "arm64: the door does not run under $qemu" >&2; exit 1; }

# Whole games on a socket, telnet, a stdio pty and the other interfaces, the
# sysop's console and chat, hang-ups and signals, the call log.
games='DoorEndToEnd.AnsiCallerPlaysAWholeGameToTheFarewell:DoorEndToEnd.HangUp*:DoorEndToEnd.TerminateSignal*'
games="$games:TelnetCaller.AWholeGame*:StdioCaller.*:Interfaces/OtherInterface.*:SysopConsole.ChatShows*"
games="$games:SysopConsole.StatusPages*:CallLog.*:CallerHangsUp.*"
ROAMNIK_E2E_DOOR=$wrapper build/tests/e2e/e2e_tests --gtest_filter="$games" --gtest_brief=1
echo "arm64: $deb, and the door played under $qemu"
