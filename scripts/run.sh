#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs its main job on
# the bundled default. While the engine cannot fix yet, the main job runs what
# exists; README.md says what it shows.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
build="${NV_BUILD_DIR:-build}"

echo "Built deliverables:"
for f in "$build"/Embedded/AGPS/Software/libsatengine.so "$build"/pc/romcrc/romcrc; do
  [ -e "$f" ] && echo "  $f"
done
