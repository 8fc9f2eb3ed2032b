#!/bin/sh
# Installs what the build needs when it is missing: as root through apt-get,
# otherwise it prints the line to run and stops.
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev libgmock-dev"
[ -n "$need" ] || exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null || true
  apt-get install -y -qq $need >/dev/null
else
  echo "missing:$need"
  echo "run: sudo apt-get install -y$need"
  exit 1
fi
