#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project, holds the layers
# (scripts/check-layers.sh) and the layout (scripts/check-format.sh) and
# runs every test;
# then builds the fuzz harnesses with clang and runs each for
# NV_FUZZ_SECONDS (default 5; 0 skips it) from its corpus.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
bash scripts/check-layers.sh
bash scripts/check-format.sh
ctest --test-dir "${NV_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
if [ "${NV_FUZZ_SECONDS:-5}" != 0 ]; then
  bash scripts/fuzz.sh "${NV_FUZZ_SECONDS:-5}"
fi
