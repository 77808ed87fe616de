#!/usr/bin/env bash
# scripts/run.sh refuses a careless command line before it installs or builds
# anything: each row is the arguments, the exit status and a phrase of the
# message; nothing is left in the scratch folder it runs from. run.sh runs
# from a copy whose setup.sh only says it was reached (status 99), so that a
# row it does not refuse never installs or builds.
#   run_arguments.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/folder" "$scratch/tree/scripts"
cp -r "$source_dir/scripts/run.sh" "$source_dir/scripts/lib" "$scratch/tree/scripts/"
printf 'echo "setup reached"; exit 99\n' >"$scratch/tree/scripts/setup.sh"
ln -s "$source_dir/data" "$scratch/tree/data"
: >"$scratch/empty.iq1"
chmod 000 "$scratch/empty.iq1"
cases=(
  "--start|2|--start needs a value"
  "--start warm|2|--start is auto, autonomous, hot or aided, not warm"
  "--recording|2|--recording needs a value"
  "--speed 8 --week|2|--week needs a value"
  "--recording $scratch/none.iq1|2|$scratch/none.iq1: no such file"
  "--recording $scratch/folder|2|$scratch/folder: not a file"
  "--start hot --ephemeris $scratch/none.22n|2|$scratch/none.22n: no such file"
  "--truth $scratch/folder|2|$scratch/folder: not a file"
  "--frobnicate|2|unknown argument --frobnicate"
  "--speed 8x|2|--speed needs a number, not 8x"
  "--week 2190|2|--week and --tow go together"
  "--week 21.5 --tow 0|2|--week needs a whole GPS week number, not 21.5"
  "--tow now --week 2190|2|--tow needs seconds of the week, not now"
  "--position 46.5,6.6|2|--position needs LAT,LON,HEIGHT, not 46.5,6.6"
  "--help|0|usage: scripts/run.sh"
)
# Permissions hold only for a user other than root.
if [ "$(id -u)" -ne 0 ]; then cases+=("--recording $scratch/empty.iq1|2|empty.iq1: cannot be read"); fi
failed=0
before=$(cd "$scratch" && find . | sort)
for row in "${cases[@]}"; do
  IFS='|' read -r args want phrase <<<"$row"
  # shellcheck disable=SC2086 # the arguments split at blanks
  text=$(cd "$scratch" && NV_BUILD_DIR="$scratch/build" bash "$scratch/tree/scripts/run.sh" $args 2>&1)
  got=$?
  if [ "$got" != "$want" ] || [[ $text != *"$phrase"* ]]; then
    echo "run.sh $args: status $got (want $want), said: $text (want: $phrase)"
    failed=1
  fi
done
after=$(cd "$scratch" && find . | sort)
[ "$before" = "$after" ] || { echo "left behind:"; diff <(echo "$before") <(echo "$after"); failed=1; }
# Two runs on one build at once: the second names the first and exits
# non-zero before it builds or touches the first's engine folder. The first
# waits in its set-up.
printf ': >"%s/held"; exec sleep 120\n' "$scratch" >"$scratch/tree/scripts/setup.sh"
mkdir -p "$scratch/build/run/engine"
: >"$scratch/build/run/engine/first"
(cd "$scratch" && NV_BUILD_DIR="$scratch/build" exec setsid bash "$scratch/tree/scripts/run.sh") \
  >/dev/null 2>&1 &
first=$!
for _ in $(seq 600); do [ -e "$scratch/held" ] && break; sleep 0.1; done
rm -f "$scratch/held"
text=$(cd "$scratch" && NV_BUILD_DIR="$scratch/build" bash "$scratch/tree/scripts/run.sh" 2>&1)
got=$?
if [ "$got" != 1 ] || [[ $text != *"$scratch/build/run: in use by bash $scratch/tree/scripts/run.sh (process $first)"* ]] ||
  [ -e "$scratch/held" ] || [ ! -e "$scratch/build/run/engine/first" ]; then
  echo "run.sh beside another run on its build: status $got (want 1), said: $text"
  failed=1
fi
kill -- -"$first" 2>/dev/null
wait "$first" 2>/dev/null
rm -rf "$scratch"
[ $failed -eq 0 ] && echo "every careless command line refused"
exit $failed
