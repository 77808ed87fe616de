#!/usr/bin/env bash
# Builds every target in another build folder and runs the whole test suite
# there, as scripts/test.sh does with g++:
#   scripts/suite.sh clang [CTEST_ARGS...]  clang, in build-clang
#   scripts/suite.sh asan  [CTEST_ARGS...]  ASan and UBSan (g++, Debug), in build-asan
#   scripts/suite.sh tsan  [CTEST_ARGS...]  ThreadSanitizer (g++, Debug), in build-tsan;
#                                           Qt's own code under cmake/tsan-qt.supp
# A sanitizer's first report fails its test. The packages are those of
# scripts/test.sh (run it once first). The build runs NV_BUILD_JOBS jobs (default
# one a core) through ccache when it is there; ctest runs one test a core
# unless CTEST_ARGS say otherwise (-j3, -R, -L ...).
# exit status: ctest's (0 when every test passed), 1 when the build fails,
# 2 for bad use
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case "${1:-}" in
  -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  clang|asan|tsan) variant="$1"; shift ;;
  "") echo "suite.sh: name the build: clang, asan or tsan (see --help)" >&2; exit 2 ;;
  *) echo "suite.sh: the build is clang, asan or tsan, not '$1' (see --help)" >&2; exit 2 ;;
esac
for tool in cmake ninja; do
  command -v "$tool" >/dev/null || { echo "suite.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
if [ "$variant" = clang ] && ! command -v clang++ >/dev/null; then
  echo "suite.sh: clang++ is missing (scripts/setup.sh installs clang)" >&2
  exit 2
fi

source scripts/lib/args.sh
build_jobs=$(nv_env_whole NV_BUILD_JOBS "$(nproc)" 1 4096) || exit 2
build="build-$variant"
configure=(--preset "$variant")
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$build"
log="$build/suite.log"
echo "suite: configuring and building $build with $build_jobs jobs (output in $log)"
if ! { cmake "${configure[@]}" && cmake --build "$build" -j"$build_jobs"; } >"$log" 2>&1; then
  echo "suite: the build failed; $log ends:" >&2
  tail -n 25 "$log" | sed 's/^/  /' >&2
  exit 1
fi
jobs=(-j"$(nproc)")
for a in "$@"; do [[ $a == -j* || $a == --parallel* ]] && jobs=(); done
exec ctest --preset "$variant" "${jobs[@]}" "$@"
