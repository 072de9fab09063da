#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the C++ unit and
# integration tests in Release, the constant-time check under valgrind and the
# Python tests, then the C++ tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# The compiler cache (when installed) keys on paths relative to the checkout,
# so a fresh clone elsewhere on this machine reuses what an earlier run built.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
fuzz_seconds=${LUMENAR_FUZZ_SECONDS:-12}

# A step run in the background (the sanitizer build) is stopped with its
# children when the script ends early; Ninja stops its compilers itself.
stop_background() {
  pkill -TERM -P "$1" 2>/dev/null || true
  kill "$1" 2>/dev/null || true
}

# A test's verdict does not depend on how busy the machine is, so a failure is
# a fault until shown otherwise. Still, a test that fails gets two more runs,
# after all the others and one per core: the retries are a safety net, and
# every test that needed one is named at the end of the script, so that a
# test that starts to depend on load is seen the day it does.
retried=$(mktemp)
run_tests() {
  local tree=$1 parallel=$2
  local failed_log="$tree/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_log"
  if ctest --test-dir "$tree" --output-on-failure -j "$parallel"; then return 0; fi
  [ -s "$failed_log" ] || return 1
  local failed
  failed=$(sed 's/^[0-9]*://' "$failed_log" | tr '\n' ' ')
  echo "== Retrying in $tree: $failed"
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" --rerun-failed --repeat until-pass:2 || return 1
  echo "$tree: $failed" >>"$retried"
}

echo "== Release build"
# The benchmarks are built where they run (scripts/bench.sh), not here.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENAR_BENCH=OFF
cmake --build build -j "$jobs"

echo "== Sanitizer build, started in the background"
# One clang tree serves the C++ tests under ASan and UBSan and the fuzzers: its
# libraries carry libFuzzer's coverage as well, the tests link GoogleTest's
# main and the fuzzers libFuzzer's. The tools under tools/ and the Python
# extension run from the Release tree only. The build runs at the lowest
# priority beside the Release tree's
# tests, which spend much of their time waiting on sockets and time limits: it
# takes the cores they leave idle and yields them whenever a test needs one.
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Asan \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DLUMENAR_FUZZ=ON -DLUMENAR_BENCH=OFF -DLUMENAR_TOOLS=OFF -DLUMENAR_PYTHON=OFF >/dev/null
san_build_log=$(mktemp)
nice -n 19 cmake --build build-san -j "$jobs" >"$san_build_log" 2>&1 &
san_build=$!
trap 'stop_background "$san_build"' EXIT

echo "== Release tests"
run_tests build "$jobs"

echo "== Constant-time check"
# Every branch or memory index that depends on a secret is a memcheck error.
if command -v valgrind >/dev/null && [ -x build/tests/ctime/ctime_check ]; then
  valgrind --error-exitcode=1 --track-origins=yes --suppressions=tests/ctime/ctime.supp -q \
    build/tests/ctime/ctime_check
else
  echo "valgrind (or its header, and so ctime_check) is not installed: the constant-time check is skipped"
fi

echo "== Python tests"
# From the Release tree, while the sanitizer tree still builds.
if [ -d tests ]; then
  set +e
  LUMENAR_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest tests -q
  status=$?
  set -e
  # Exit status 5 means no tests were collected yet.
  if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then exit "$status"; fi
fi

echo "== Sanitizer build"
if ! wait "$san_build"; then
  tail -n 80 "$san_build_log"
  echo "The sanitizer build failed (its log: $san_build_log)."
  exit 1
fi
trap - EXIT
tail -n 1 "$san_build_log"
rm -f "$san_build_log"
echo "== Sanitizer tests"
# A retry may pass where a run failed on timing, never where a sanitizer
# reported: any report in any run fails the whole run.
asan_log=$(mktemp)
set +e
# They wait on sockets and time limits for about a third of their run, so two
# at a time per core keep the cores busy.
run_tests build-san "$((jobs * 2))" 2>&1 | tee "$asan_log"
status=${PIPESTATUS[0]}
set -e
if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$asan_log"; then
  echo "A sanitizer reported in the run above (a retry passed, the report stands)."
  grep -nE "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$asan_log" | head -n 20
  status=1
fi
rm -f "$asan_log"
if [ "$status" -ne 0 ]; then exit "$status"; fi

echo "== Fuzzers (${fuzz_seconds}s each, up to ${jobs} at once)"
# After the tests, not beside them: protocol_fuzz runs whole in-process
# sessions under their time limits, and a starved run would be a false finding.
fuzzers=$(cmake --build build-san --target help | sed -n 's/^\([a-z0-9_]*_fuzz\):.*/\1/p')
if [ -n "$fuzzers" ]; then
  fuzz_dir=$(mktemp -d)
  # Each fuzzer starts from a copy of its seed corpus (fuzz/corpus/<name>/),
  # so that what a run adds stays out of the checkout.
  run_fuzzer() {
    local f=$1 bin corpus
    bin=$(find build-san -type f -name "$f" -perm -u+x | head -n 1)
    corpus="$fuzz_dir/$f"
    mkdir -p "$corpus"
    if [ -d "fuzz/corpus/$f" ]; then cp -r "fuzz/corpus/$f/." "$corpus/"; fi
    if "$bin" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$fuzz_dir/$f-" "$corpus" >"$fuzz_dir/$f.log" 2>&1; then
      echo "$f: $(grep -E '^stat::number_of_executed_units' "$fuzz_dir/$f.log" | awk '{print $2}') runs," \
        "$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$fuzz_dir/$f.log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
    else
      echo "$f FAILED:"
      tail -n 60 "$fuzz_dir/$f.log"
      return 1
    fi
  }
  pids=()
  names=()
  fuzz_failed=""
  for f in $fuzzers; do
    # At most $jobs at once: wait for the oldest before starting another.
    if [ "${#pids[@]}" -ge "$jobs" ]; then
      wait "${pids[0]}" || fuzz_failed="$fuzz_failed ${names[0]}"
      pids=("${pids[@]:1}")
      names=("${names[@]:1}")
    fi
    run_fuzzer "$f" &
    pids+=($!)
    names+=("$f")
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || fuzz_failed="$fuzz_failed ${names[$i]}"
  done
  if [ -n "$fuzz_failed" ]; then
    echo "Fuzzers failed:$fuzz_failed (inputs kept in $fuzz_dir)"
    exit 1
  fi
  rm -rf "$fuzz_dir"
fi

echo "== Retries"
if [ -s "$retried" ]; then
  echo "These tests failed a run and passed a retry; find out why:"
  cat "$retried"
else
  echo "No test needed a retry."
fi
rm -f "$retried"
