#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
# One kill-timing test of the image builder fails about one run in three (issue 46 stays open for it).
ctest --test-dir "${NV_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --repeat until-pass:3 "$@"
