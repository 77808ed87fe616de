#!/usr/bin/env bash
# Builds the fuzz harnesses with clang, runs each for SECONDS (default 180)
# under libFuzzer with ASan and UBSan on a copy of its corpus, as many at once
# as there are cores (NV_FUZZ_JOBS to change it), and reports crashes. New
# crash inputs are left in build-fuzz/crashes/<target>/: keep each in
# fuzz/corpus/<target>/ once its fault is mended. --build-only builds and
# runs nothing.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh --build-only
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
source scripts/lib/args.sh
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  (($# == 1)) || nv_usage_error "--build-only takes no other argument"
  build_only=1
  shift
fi
seconds="${1:-180}"
shift || true
# The command line is read before anything is installed or built.
[[ $seconds =~ ^[0-9]+$ ]] && ((10#$seconds > 0)) ||
  nv_usage_error "SECONDS is a whole number of seconds above 0, not '$seconds'"
parallel=$(nv_env_whole NV_FUZZ_JOBS "$(nproc)" 1 4096) || exit 2
build_jobs=$(nv_env_whole NV_BUILD_JOBS "$(nproc)" 1 4096) || exit 2
for t in "$@"; do
  [[ $t != */* && -n $t && -d fuzz/corpus/$t ]] ||
    nv_usage_error "no harness '$t' (the harnesses: $(ls fuzz/corpus | tr '\n' ' '))"
done

missing=()
for p in clang libclang-rt-14-dev cmake ninja-build libgtest-dev libgmock-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-fuzz
# A configure that was stopped may have left a cache without the build file.
[ -f "$build/build.ninja" ] || cmake --preset fuzz >/dev/null
cmake --build "$build" --target fuzz_all -j"$build_jobs"
((build_only)) && exit 0

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for c in fuzz/corpus/*/; do targets+=("$(basename "$c")"); done
fi

# Each harness leaves its exit status in its run folder.
for t in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= parallel )); do wait -n || true; done
  work="$build/runs/$t"
  rm -rf "$work"; mkdir -p "$work/corpus" "$build/crashes/$t"
  cp -r "fuzz/corpus/$t/." "$work/corpus/"
  ( rc=0
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
      -artifact_prefix="$build/crashes/$t/" -print_final_stats=1 "$work/corpus" \
      >"$work/log.txt" 2>&1 || rc=$?
    echo "$rc" >"$work/status" ) &
done
wait

status=0
for t in "${targets[@]}"; do
  if [ "$(cat "$build/runs/$t/status" 2>/dev/null)" = "0" ]; then result="ok"; else result="CRASH"; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/runs/$t/log.txt" | grep -o '[0-9]*$' || echo "?")
  printf '%-24s %-6s %10s executions\n' "$t" "$result" "$runs"
  if [ "$result" = "CRASH" ]; then
    grep -m3 -E 'ERROR|runtime error|fuzz check failed|SUMMARY' "$build/runs/$t/log.txt" | sed 's/^/    /' || true
    ls "$build/crashes/$t" | sed 's/^/    input: /'
  fi
done
exit $status
