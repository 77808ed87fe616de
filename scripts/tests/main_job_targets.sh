#!/usr/bin/env bash
# The main job builds on a machine without the test tools: a build folder
# configured as setup.sh main does, with GoogleTest, Benchmark and Qt out of
# reach, holds a main-job target whose build makes the engine, its host and
# the report, and no test, benchmark, fuzz or GUI program.
#   main_job_targets.sh SOURCE_DIR SCRATCH_BUILD_DIR
set -euo pipefail
source_dir="$1"
build="$2"
rm -rf "$build"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
# What building main-job would run, without running it.
ninja -C "$build" -t commands main-job >"$build/commands.txt"
status=0
for needed in satengine-host recording-report libsatengine; do
  grep -q -- "-o [^ ]*$needed" "$build/commands.txt" || { echo "main-job does not build $needed"; status=1; }
done
# Outputs of test, benchmark, fuzz or Qt programs, and GoogleTest itself.
if grep -E -- "-o [^ ]*(_test|bench_|fuzz_)[^ /]*( |$)|gtest|benchmark::|Qt6" "$build/commands.txt" |
     grep -v "^#" >"$build/unwanted.txt"; then
  echo "main-job builds more than the main job:"
  head -n 5 "$build/unwanted.txt"
  status=1
fi
echo "main-job: $(wc -l <"$build/commands.txt") build steps"
rm -rf "$build" "$build.log"
exit $status
