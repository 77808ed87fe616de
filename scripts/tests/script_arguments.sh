#!/usr/bin/env bash
# The scripts refuse a careless command line or setting before they install,
# build or start anything: each row is the script, its arguments (and, in
# the second table, the setting), the exit status and a phrase of the
# message. The scripts run from a copy whose setup.sh, cmake, apt-get and
# sudo only say they were reached (status 99), so that a row they do not
# refuse never builds; setup.sh itself runs as setup-copy.sh.
#   script_arguments.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/tree/scripts" "$scratch/bin"
cp -r "$source_dir/scripts/viewer.sh" "$source_dir/scripts/fuzz.sh" "$source_dir/scripts/test.sh" \
  "$source_dir/scripts/suite.sh" "$source_dir/scripts/check-doc-commands.sh" \
  "$source_dir/scripts/lib" \
  "$scratch/tree/scripts/"
cp "$source_dir/scripts/setup.sh" "$scratch/tree/scripts/setup-copy.sh"
for stub in "$scratch/tree/scripts/setup.sh" "$scratch/bin/cmake" "$scratch/bin/apt-get" \
  "$scratch/bin/sudo"; do
  printf '#!/bin/sh\necho "%s reached"; exit 99\n' "$(basename "$stub")" >"$stub"
  chmod +x "$stub"
done
ln -s "$source_dir/data" "$scratch/tree/data"
ln -s "$source_dir/fuzz" "$scratch/tree/fuzz"
cases=(
  "viewer.sh|--recording|2|--recording needs a value"
  "viewer.sh|--speed|2|--speed needs a value"
  "viewer.sh|--root|2|--root needs a value"
  "viewer.sh|--recording data/gps/lausanne-static-46s.iq1 --speed|2|--speed needs a value"
  "viewer.sh|--speed fast|2|--speed needs a number, not fast"
  "viewer.sh|--bogus|2|unknown argument --bogus"
  "viewer.sh|--recording $scratch/none.iq1|2|$scratch/none.iq1 does not exist"
  "viewer.sh|--help|0|usage: scripts/viewer.sh"
  "viewer.sh|--root $scratch/tree|2|--root $scratch/tree: a folder viewer.sh did not make"
  "viewer.sh|--root $scratch/tree/scripts/lib/args.sh|2|--root $scratch/tree/scripts/lib/args.sh: not a folder"
  "fuzz.sh|abc|2|SECONDS is a whole number of seconds above 0, not 'abc'"
  "fuzz.sh|0|2|not '0'"
  "fuzz.sh|--bogus|2|not '--bogus'"
  "fuzz.sh|5 no_such_harness|2|no harness 'no_such_harness'"
  "fuzz.sh|5 usbdevsim_packets ../fuzz|2|no harness '../fuzz'"
  "fuzz.sh|--build-only 5|2|--build-only takes no other argument"
  "fuzz.sh|--help|0|scripts/fuzz.sh --build-only"
  "test.sh|--help|0|scripts/test.sh [CTEST_ARGS...]"
  "test.sh|-h|0|runs every test"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r script args want phrase <<<"$row"
  # shellcheck disable=SC2086 # the arguments split at blanks
  text=$(cd "$scratch" && PATH="$scratch/bin:$PATH" NV_BUILD_DIR="$scratch/build" \
    bash "$scratch/tree/scripts/$script" $args 2>&1)
  got=$?
  if [ "$got" != "$want" ] || [[ $text != *"$phrase"* ]]; then
    echo "$script $args: status $got (want $want), said: $text (want: $phrase)"
    failed=1
  fi
done
# Numbers in settings: read whole, decimal and in range before anything is
# installed or built (a count of 0 jobs once kept fuzz.sh waiting forever);
# a switch is 1 or 0 (NV_PLOT=yes was once taken for 0, without a word).
env_cases=(
  "NV_FUZZ_SECONDS=abc|test.sh||NV_FUZZ_SECONDS is a whole number from 0 to 86400, not 'abc'"
  "NV_FUZZ_SECONDS=-1|test.sh||not '-1'"
  "NV_FUZZ_SECONDS=99999999999999999999|test.sh||not '99999999999999999999'"
  "NV_FUZZ_JOBS=0|fuzz.sh|5|NV_FUZZ_JOBS is a whole number from 1 to 4096, not '0'"
  "NV_FUZZ_JOBS=-2|fuzz.sh|5|not '-2'"
  "NV_FUZZ_JOBS=four|fuzz.sh|5|not 'four'"
  "NV_BUILD_JOBS=0|fuzz.sh|--build-only|NV_BUILD_JOBS is a whole number from 1 to 4096, not '0'"
  "NV_BUILD_JOBS=1e3|setup-copy.sh||NV_BUILD_JOBS is a whole number from 1 to 4096, not '1e3'"
  "NV_BUILD_JOBS=4097|setup-copy.sh|main|not '4097'"
  "NV_BUILD_JOBS= 3|setup-copy.sh||not ' 3'"
  "NV_BUILD_JOBS=0x10|suite.sh|clang|NV_BUILD_JOBS is a whole number from 1 to 4096, not '0x10'"
  "NV_DOC_COMMAND_LIMIT=0|check-doc-commands.sh||NV_DOC_COMMAND_LIMIT is a whole number from 1 to 86400, not '0'"
  "NV_DOC_COMMAND_LIMIT=10m|check-doc-commands.sh||not '10m'"
  "NV_PLOT=yes|setup-copy.sh|main|NV_PLOT is 1 (on) or 0 (off), not 'yes'"
  "NV_PLOT=true|setup-copy.sh||not 'true'"
  "NV_PLOT= 1|setup-copy.sh|main|not ' 1'"
)
for row in "${env_cases[@]}"; do
  IFS='|' read -r setting script args phrase <<<"$row"
  # shellcheck disable=SC2086 # the arguments split at blanks
  text=$(cd "$scratch" && PATH="$scratch/bin:$PATH" NV_BUILD_DIR="$scratch/build" \
    env "$setting" timeout 60 bash "$scratch/tree/scripts/$script" $args 2>&1)
  got=$?
  if [ "$got" != 2 ] || [[ $text != *"$phrase"* ]]; then
    echo "$setting $script $args: status $got (want 2), said: $text (want: $phrase)"
    failed=1
  fi
done
[ -e "$scratch/build" ] || [ -e "$scratch/tree/build-fuzz" ] && { echo "a build was started"; failed=1; }
rm -rf "$scratch"
[ $failed -eq 0 ] && echo "every careless command line refused"
exit $failed
