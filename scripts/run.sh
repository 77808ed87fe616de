#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs its main job:
# the engine host on a scratch copy of the default engine folder (data/engine)
# for a few seconds. It shows the virtual serial port's path, what a reader of
# that port receives (the engine's banner and its answer to the port's opening
# command), the engine's log lines, then stops the engine with SIGINT.
# README.md says what this shows and what it does not yet.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
build="${NV_BUILD_DIR:-build}"
seconds="${NV_RUN_SECONDS:-4}"

run="$build/run"
rm -rf "$run"
mkdir -p "$run"
cp -r data/engine "$run/engine"
port="$run/gps0"

"$build/tools/satengine-host/satengine-host" --port-link "$port" "$run/engine" >"$run/host.out" 2>&1 &
host=$!
trap 'kill -INT $host 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "running" "$run/host.out" && break
  kill -0 $host 2>/dev/null || break
  sleep 0.1
done
cat "$run/host.out"

if [ -e "$port" ]; then
  echo "--- reading $port for $seconds s"
  # One open for both: the engine answers the port's first open.
  { stty raw -echo; timeout "$seconds" cat || true; } <"$port" | tr -d '\r'
  echo "--- end of port output"
fi

kill -INT $host
status=0
wait $host || status=$?
trap - EXIT
tail -n 2 "$run/host.out"
echo "satengine-host exited with status $status"
for log in "$run"/engine/log/*; do
  [ -f "$log" ] || continue
  echo "--- engine log $log (last lines)"
  tail -n 15 "$log"
done
[ -f "$run/engine/timestamp.XML" ] && echo "saved at stop: $run/engine/timestamp.XML"
exit "$status"
