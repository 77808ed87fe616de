#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds it in ./build (or $NV_BUILD_DIR). Run by run.sh and
# test.sh:
#   scripts/setup.sh         every package and every target (tests, benchmarks)
#   scripts/setup.sh main    only what the main job needs: the engine, its host
#                            and the report (CMake target main-job)
# recording-report --plot draws with gnuplot-nox: the tests need it, the main
# job only with NV_PLOT=1 in the environment.
# One line per stage; apt's and the build's whole output go to
# BUILD/setup.log, which a failed stage names. The build runs one job a core
# ($NV_BUILD_JOBS to choose, on a shared machine).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scope="${1:-all}"
case "$scope" in
  main|all) ;;
  -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "setup.sh: the scope is main or all, not '$scope' (see --help)" >&2; exit 2 ;;
esac
source scripts/lib/args.sh
# Read before anything is installed or configured.
jobs=$(nv_env_whole NV_BUILD_JOBS "$(nproc)" 1 4096) || exit 2
plot=$(nv_env_flag NV_PLOT) || exit 2

# Building and running the main job.
main_packages=(g++ cmake ninja-build)
# The tests' libraries and the outside tools that read or check what the
# project writes.
test_packages=(
  pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-utils             # xmllint checks what the XML writer produces
  gpsd gpsd-clients         # an outside NMEA reader for the engine's port
  dosfstools mtools fdisk   # check the FAT images the downloader builds
  diffutils                 # diff -r compares a tree copied out of an image
  e2fsprogs python3 ffmpeg  # outside makers and readers of the downloader's files
  qt6-base-dev              # the windows (Qt 6 Widgets and Test)
  xvfb                      # a real X display for the window runs under xvfb-run
  xauth imagemagick         # xvfb-run needs xauth; import pictures the real window;
                            # convert makes the logo tests' BMP files
  openbox x11-utils         # a window manager on Xvfb, and xwininfo to read its windows
  libxcb1-dev               # a test plays the window manager on its own Xvfb
  fonts-dejavu-core         # text in the offscreen screenshots
  fonts-nanum               # Hangul for the windows' Korean texts (platform/ui/qt/Fonts.h)
  linux-libc-dev            # hidraw and uhid interfaces of the HID driver's backend
  gnuplot-nox               # the recording report's pictures
  strace                    # puts a signal at an exact system call in the rules' table
  clang libclang-rt-14-dev  # the second compiler, and libFuzzer for the fuzz harnesses
  clang-format-14           # scripts/check-format.sh holds the layout
  lld                       # links the test programs faster
  sox                       # makes and reads the WAV files of the diagnostics' recording
)
packages=("${main_packages[@]}")
if [ "$scope" = all ]; then packages+=("${test_packages[@]}"); fi
if [ "$scope" = main ] && [ "$plot" = 1 ]; then packages+=(gnuplot-nox); fi

build_dir="${NV_BUILD_DIR:-build}"
mkdir -p "$build_dir"
log="$build_dir/setup.log"
: >"$log"
started=$SECONDS

failed() {
  echo >&2
  echo "setup: $1 failed; the whole output is in $log, which ends:" >&2
  tail -n 25 "$log" | sed 's/^/  /' >&2
  exit 1
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: ${missing[*]} must be installed, and only root or sudo can" >&2; exit 1; }
    sudo="sudo"
  fi
  t=$SECONDS
  printf 'setup: installing %s ...' "${missing[*]}"
  # Only what is missing, without recommendations; installed packages are
  # upgraded only where a new one requires it.
  { $sudo apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
    >>"$log" 2>&1 </dev/null || failed "installing the packages"
  echo " $(grep -c '^Setting up ' "$log" || true) packages set up in $((SECONDS - t)) s"
else
  echo "setup: the ${#packages[@]} packages needed are installed"
fi

tests=OFF
if [ "$scope" = all ]; then tests=ON; fi
# The test command's build carries line tables only (a backtrace needs no
# more); the main job's keeps full debug info.
lines=OFF
if [ "$scope" = all ]; then lines=ON; fi
t=$SECONDS
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  printf 'setup: configuring %s ...' "$build_dir"
  # A rebuild on a machine that keeps a compiler cache takes the objects from it.
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_TESTS=$tests \
    -DNV_LINE_TABLES_ONLY=$lines "${launcher[@]}" >>"$log" 2>&1 ||
    failed "configuring"
  echo " done in $((SECONDS - t)) s"
elif [ "$tests" = ON ] && grep -q '^NV_TESTS:BOOL=OFF' "$build_dir/CMakeCache.txt"; then
  # A folder the main job configured: the tests join it.
  printf 'setup: configuring %s with the tests ...' "$build_dir"
  cmake -DNV_TESTS=ON "$build_dir" >>"$log" 2>&1 || failed "configuring"
  echo " done in $((SECONDS - t)) s"
fi

target=()
what="every target"
if [ "$scope" = main ]; then target=(--target main-job); what="the main job"; fi
t=$SECONDS
printf 'setup: building %s with %s jobs:' "$what" "$jobs"
# Ninja's "[done/total]" lines become a percentage every tenth.
shown=0
set +e
cmake --build "$build_dir" -j"$jobs" "${target[@]}" 2>&1 | {
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      tenth=$((BASH_REMATCH[1] * 10 / BASH_REMATCH[2]))
      while ((shown < tenth)); do shown=$((shown + 1)); printf ' %d%%' $((shown * 10)); done
    fi
  done
}
status=${PIPESTATUS[0]}
set -e
((status == 0)) || failed "the build"
echo " done in $((SECONDS - t)) s ($(du -sh "$build_dir" | cut -f1) in $build_dir)"
echo "setup: ready after $((SECONDS - started)) s"
