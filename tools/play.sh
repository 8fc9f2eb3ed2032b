#!/bin/sh
# Lays out a scratch BBS folder for one local game and starts the door in it.
# The scoreboard (ROAMNIK.DAT) lives there and survives between plays.
set -e
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
bin="$here/$build/roamnik"
dir="$here/$build/play"
mkdir -p "$dir"
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "make play needs a terminal (80x25 or larger) on standard input and output." >&2
  exit 1
fi
name=${ROAMNIK_PLAYER:-Local Player}
crlf() { printf '%s\r\n' "$@"; }
crlf . "Roamnik Play BBS" 4 3E8 Standard 0 0 0 >"$dir/ROAMNIK.CNF"
{
  crlf "COM0:" 38400 8 1 N Y N N N "$name" "New York, NY" "212-555-0100" "212-555-0199" \
       "letmein" 100 1 "$(date +%m/%d/%y)" 3600 60 GR 24 Y "1,2,3" 1 12/31/99 1 X 0 0 0 9999 \
       01/01/70 'C:\BBS\' 'C:\BBS\GEN\' "Sysop" "Player" 00:00 Y N Y 14 0 \
       "$(date +%m/%d/%y)" "$(date +%H:%M)" "$(date +%H:%M)" 999 0 0 0 "Playing locally" 0 0
} >"$dir/DOOR.SYS"
cd "$dir"
exec "$bin" ROAMNIK.CNF
