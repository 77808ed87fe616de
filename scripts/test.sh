#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs every test
# (CTEST_ARGS, such as -R NAME or -L e2e, go to ctest), the layers' and the
# layout's checks among them (layers.check, format.check); meanwhile starts
# the fuzz harnesses' clang build at the lowest priority (its output in
# BUILD/fuzz-build.log), then finishes it and runs each harness for
# NV_FUZZ_SECONDS (default 5; 0 skips it) from its corpus.
#   scripts/test.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/args.sh
# Checked before the set-up and build: a typo must not cost a whole build.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
# Seconds of the fuzz step; 0 skips it.
fuzz_seconds=$(nv_env_whole NV_FUZZ_SECONDS 5 0 86400) || exit 2
bash scripts/setup.sh
build_dir="${NV_BUILD_DIR:-build}"
fuzz_build=""
if [ "$fuzz_seconds" != 0 ]; then
  # Many tests wait on their programs, windows or devices and leave the cores
  # idle: the fuzz tree's build takes that time, and only that time (nice 19).
  fuzz_log="$build_dir/fuzz-build.log"
  setsid nice -n 19 bash scripts/fuzz.sh --build-only >"$fuzz_log" 2>&1 &
  fuzz_build=$!
  trap '[ -z "$fuzz_build" ] || kill -- -"$fuzz_build" 2>/dev/null || true' EXIT
fi
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
if [ -n "$fuzz_build" ]; then
  # What is left of it builds at the normal priority: beside other work at
  # nice 19 it would hardly move. Ninja keeps what it finished.
  kill -- -"$fuzz_build" 2>/dev/null || true
  wait "$fuzz_build" || true
  # Its ninja tidies up after the script has gone: let it finish first.
  for _ in {1..300}; do kill -0 -- -"$fuzz_build" 2>/dev/null || break; sleep 0.1; done
  fuzz_build=""
  bash scripts/fuzz.sh "$fuzz_seconds"
fi
