#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs every test
# (CTEST_ARGS, such as -R NAME or -L e2e, go to ctest), the layers' and the
# layout's checks among them (layers.check, format.check);
# then builds the fuzz harnesses with clang and runs each for
# NV_FUZZ_SECONDS (default 5; 0 skips it) from its corpus.
#   scripts/test.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/args.sh
# Checked before the set-up and build: a typo must not cost a whole build.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
fuzz_seconds="${NV_FUZZ_SECONDS:-5}"
[[ $fuzz_seconds =~ ^[0-9]+$ ]] ||
  nv_usage_error "NV_FUZZ_SECONDS is whole seconds (0 skips the fuzz step), not '$fuzz_seconds'"
bash scripts/setup.sh
ctest --test-dir "${NV_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
if [ "$fuzz_seconds" != 0 ]; then
  bash scripts/fuzz.sh "$fuzz_seconds"
fi
