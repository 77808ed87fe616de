#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs its main job:
# the engine host plays a recording (by default the bundled one,
# data/gps/lausanne-static-46s.iq1) in lockstep, as fast as the engine works
# and with the same result on any machine, in one start mode (by default
# aided); a reader of the engine's virtual serial port shows the NMEA
# position sentences, and the run ends with the first-fix time and the
# distance from the recording's known position. --speed N plays at N times
# real time instead. docs/engine.md says what each start mode does.
#
# usage: scripts/run.sh [--start MODE] [--recording FILE] [--week N --tow S]
#                       [--ephemeris FILE] [--position LAT,LON,HEIGHT]
#                       [--truth FILE] [--speed N]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

start=aided
recording=data/gps/lausanne-static-46s.iq1
ephemeris=data/gps/brdc0010.22n
position=46.5,6.6,500   # a rough position, about 3 km from the known one
truth=""
speed=""
week=""
tow=""
source scripts/lib/args.sh
usage() { nv_usage_error "$1"; }
while (($#)); do
  case "$1" in
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --start|--recording|--ephemeris|--position|--truth|--speed|--week|--tow)
      nv_need_value "$@"
      case "$1" in
        --start) start="$2" ;;
        --recording) recording="$2" ;;
        --ephemeris) ephemeris="$2" ;;
        --position) position="$2" ;;
        --truth) truth="$2" ;;
        --speed) speed="$2" ;;
        --week) week="$2" ;;
        --tow) tow="$2" ;;
      esac
      shift 2 ;;
    *) usage "unknown argument $1" ;;
  esac
done
case "$start" in auto|autonomous|hot|aided) ;; *) usage "--start is auto, autonomous, hot or aided, not $start" ;; esac
# The forms only: satengine-host checks the ranges, but only after the build.
number='^[0-9]+([.][0-9]+)?$'
[[ -z $speed ]] || nv_is_number "$speed" || usage "--speed needs a number, not $speed"
[[ -z $week || $week =~ ^[0-9]+$ ]] || usage "--week needs a whole GPS week number, not $week"
[[ -z $tow || $tow =~ $number ]] || usage "--tow needs seconds of the week, not $tow"
[[ (-z $week && -z $tow) || (-n $week && -n $tow) ]] || usage "--week and --tow go together"
[[ $position =~ ^-?[0-9.]+,-?[0-9.]+,-?[0-9.]+$ ]] || usage "--position needs LAT,LON,HEIGHT, not $position"
files=("$recording")
if [ "$start" = aided ] || [ "$start" = hot ]; then files+=("$ephemeris"); fi
if [ -n "$truth" ]; then files+=("$truth"); fi
for file in "${files[@]}"; do
  [ -f "$file" ] || usage "$file: $( [ -e "$file" ] && echo "not a file" || echo "no such file")"
  [ -r "$file" ] || usage "$file: cannot be read"
done
if [ -z "$truth" ] && [ -f "${recording%.iq1}.truth.csv" ]; then truth="${recording%.iq1}.truth.csv"; fi

build="${NV_BUILD_DIR:-build}"
run="$build/run"
# A second run on this build would build beside the first and remove its
# engine folder and port link.
mkdir -p "$build"
source scripts/lib/hold.sh
nv_hold "$run" "use another build folder (NV_BUILD_DIR)"
bash scripts/setup.sh main
mkdir -p "$run"
# Every run starts from a fresh copy: the state a previous run of the same
# recording saved holds for its end, which lies after this run's start, and
# the engine rightly refuses a saved time from its future.
rm -rf "$run/engine"
cp -r data/engine "$run/engine"
port="$run/gps0"
rm -f "$port" "$run/port.nmea"
# A hot start: the engine first writes the state it would have saved after a
# fix at the recording's first sample (its time, the position, the ephemeris);
# a fix is where the truth puts the first sample, when there is a truth.
if [ "$start" = hot ]; then
  fixed="$position"
  if [ -n "$truth" ]; then
    fixed=$(grep -v '^ *#' "$truth" | awk -F, 'NF >= 4 { gsub(/ /, ""); print $2 "," $3 "," $4; exit }')
    [ -n "$fixed" ] || fixed="$position"
  fi
  seed=(--save-state --recording "$recording" --clock lockstep --ephemeris "$ephemeris" --position "$fixed")
  if [ -n "$week$tow" ]; then seed+=(--week "$week" --tow "$tow"); fi
  echo "--- satengine-host ${seed[*]} $run/engine"
  "$build/tools/satengine-host/satengine-host" "${seed[@]}" "$run/engine" >"$run/seed.out" 2>&1 || seeded=$?
  grep "^satengine-host" "$run/seed.out" || true
  if [ "${seeded:-0}" -ne 0 ]; then echo "run.sh: writing the hot start's state failed (status $seeded)" >&2; exit "$seeded"; fi
fi

clock=(--clock lockstep)
if [ -n "$speed" ]; then clock=(--clock playback --speed "$speed"); fi
args=(--port-link "$port" --recording "$recording" "${clock[@]}" --start "$start")
if [ -n "$week$tow" ]; then args+=(--week "$week" --tow "$tow"); fi
if [ "$start" = aided ]; then args+=(--ephemeris "$ephemeris" --position "$position"); fi
echo "--- satengine-host ${args[*]} $run/engine"
"$build/tools/satengine-host/satengine-host" "${args[@]}" "$run/engine" >"$run/host.out" 2>&1 &
host=$!
trap 'kill -INT $host 2>/dev/null || true' EXIT
# The reader opens the port as soon as it is there: in lockstep the engine's
# time waits for it, so that it reads from the first instant.
for _ in $(seq 100); do
  [ -e "$port" ] && break
  kill -0 $host 2>/dev/null || break
  sleep 0.1
done
# What the host said so far; the rest is shown once it has stopped.
shown=$(grep -c "^satengine-host" "$run/host.out" || true)
grep "^satengine-host" "$run/host.out" || true

if [ -e "$port" ]; then
  echo "--- position sentences read from $port (the engine stops at the recording's end)"
  # One open for the whole run; cat ends with an input/output error when the engine stops.
  { stty raw -echo; cat 2>/dev/null || true; } <"$port" | tr -d '\r' | tee "$run/port.nmea" | grep -E '^\$..(GGA|RMC),' || true
  echo "--- end of port output (all sentences in $run/port.nmea)"
fi

status=0
wait $host || status=$?
trap - EXIT
grep "^satengine-host" "$run/host.out" | tail -n +$((shown + 1))
echo "satengine-host exited with status $status"
summary=("$build/tools/recording-report/recording-report" --summary "$run/port.nmea" --recording "$recording")
[ -n "$truth" ] && summary+=(--truth "$truth")
[ -n "$week$tow" ] && summary+=(--week "$week" --tow "$tow")
if [ -f "$run/port.nmea" ]; then
  echo "--- $recording, $start start${truth:+, against $truth}"
  "${summary[@]}" || true
fi
for log in "$run"/engine/log/*; do
  [ -f "$log" ] || continue
  echo "--- engine log $log (last lines)"
  tail -n 15 "$log"
done
exit "$status"
