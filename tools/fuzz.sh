#!/bin/sh
# Builds the fuzz targets (fuzz/, with clang++) in build-fuzz and runs each
# for FUZZ_SECONDS (default 60): first over its reproducers of mended faults
# in fuzz/regressions/<target>, then fuzzing, with its working corpus in
# build-fuzz/corpus/<target> (new units go there) and the committed seeds of
# fuzz/corpus/<target>. Prints, per target, the executions, the time, the
# coverage and corpus size (libFuzzer's cov: and corp:), and whether it
# found a fault; a fault's input is
# kept in build-fuzz/crashes/<target>/. Exits 1 when any target found one.
#   FUZZ_TARGETS  the targets to run (default all), FUZZ_JOBS how many at once
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
targets=${FUZZ_TARGETS:-"config dropfile score screen telnet key input chat multiport page_check"}
build=build-fuzz

sh tools/deps.sh fuzz
[ -f $build/CMakeCache.txt ] || cmake -S fuzz -B $build -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build $build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# The longest input each target is given: a few times its real files.
max_len() {
  case $1 in
    config|dropfile) echo 4096 ;;
    score) echo 1024 ;;
    screen|telnet|input|chat) echo 2048 ;;
    *) echo 1024 ;;
  esac
}

run_one() {
  t=$1
  log=$build/logs/$t.log
  mkdir -p $build/corpus/$t $build/crashes/$t $build/logs
  : >"$log"
  if [ -d fuzz/regressions/$t ] && [ -n "$(ls fuzz/regressions/$t)" ]; then
    if ! $build/${t}_fuzz fuzz/regressions/$t/* >>"$log" 2>&1; then
      echo regressed >$build/logs/$t.status
      return 0
    fi
  fi
  if $build/${t}_fuzz -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
       -max_len="$(max_len "$t")" -artifact_prefix=$build/crashes/$t/ \
       $build/corpus/$t fuzz/corpus/$t >>"$log" 2>&1; then
    echo clean >$build/logs/$t.status
  else
    echo failed >$build/logs/$t.status
  fi
}

running=0
for t in $targets; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

faults=0
printf '%-9s %12s %8s %6s %8s  %s\n' target executions seconds cov corpus result
for t in $targets; do
  log=$build/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' "$log" | tail -n 1)
  corpus=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' "$log" | tail -n 1)
  status=$(cat $build/logs/$t.status)
  if [ "$status" = clean ]; then
    result="no fault"
  elif [ "$status" = regressed ]; then
    faults=$((faults + 1))
    result="FAULT: an input of fuzz/regressions/$t fails again, see $log"
  else
    faults=$((faults + 1))
    kept=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    result="FAULT: ${kept:+$kept, }see $log"
  fi
  printf '%-9s %12s %8s %6s %8s  %s\n' "$t" "${runs:--}" "${took:--}" "${cov:--}" "${corpus:--}" "$result"
done
count=$(echo $targets | wc -w)
echo "fuzz: $((count - faults)) passed, $faults failed"
[ "$faults" -eq 0 ]
