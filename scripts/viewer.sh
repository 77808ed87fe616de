#!/usr/bin/env bash
# Shows the GPS viewer against the engine: satengine-host plays the bundled
# recording (data/gps/lausanne-static-46s.iq1) with aiding on a scratch device
# root whose registry sends the viewer to "COM6:" ("Index" 6), the device name
# of the engine's virtual serial port (dev/COM6 below the root); then the
# kvgps_viewer window opens on it. Closing the window stops the engine.
# Without a desktop: xvfb-run -a scripts/viewer.sh
#
# usage: scripts/viewer.sh [--recording FILE] [--speed N] [--root DIR]
#   --speed N    playback speed of the recording (default 1: real time)
#   --root DIR   the device root, made afresh: a new or empty folder, or one
#                an earlier run made (default: build/viewer-root)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

recording=data/gps/lausanne-static-46s.iq1
speed=1
build="${NV_BUILD_DIR:-build}"
root="$build/viewer-root"
root_given=0
source scripts/lib/args.sh
while (($#)); do
  case "$1" in
    --recording|--speed|--root)
      nv_need_value "$@"
      case "$1" in
        --recording) recording="$2" ;;
        --speed) speed="$2" ;;
        --root) root="$2"; root_given=1 ;;
      esac
      shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) nv_usage_error "unknown argument $1" ;;
  esac
done
nv_is_number "$speed" || nv_usage_error "--speed needs a number, not $speed"
# The root is made afresh: a folder named by the user that holds files this
# script did not put there is never emptied.
made_here="$root/.made-by-viewer.sh"
if ((root_given)) && { [ -e "$root" ] || [ -L "$root" ]; }; then
  [ -d "$root" ] && [ ! -L "$root" ] || nv_usage_error "--root $root: not a folder"
  if [ ! -e "$made_here" ] && [ -n "$(ls -A "$root")" ]; then
    nv_usage_error "--root $root: a folder viewer.sh did not make, whose files it would remove; name a new or empty folder"
  fi
fi
[ -f "$recording" ] || { echo "viewer.sh: recording $recording does not exist" >&2; exit 2; }
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "viewer.sh: no display (run it on a desktop, or as: xvfb-run -a scripts/viewer.sh)" >&2
  exit 2
fi

host_bin="$build/tools/satengine-host/satengine-host"
viewer_bin="$build/bin/kvgps_viewer"
if [ ! -x "$host_bin" ] || [ ! -x "$viewer_bin" ]; then
  # Qt and the rest: the set-up that also builds the tests.
  bash scripts/setup.sh
fi
[ -x "$viewer_bin" ] || { echo "viewer.sh: $viewer_bin was not built (is qt6-base-dev installed?)" >&2; exit 1; }

# The device: the GPS driver's registry key, the NAND profile's folder (the
# aiding dialog's backups) and the folders the dialogs write in.
# A second run on this root would remove the first's engine and port.
source scripts/lib/hold.sh
mkdir -p "$(dirname "$root")"
nv_hold "$root" "name another --root"
rm -rf "$root"
registry="$root/Registry/HKEY_LOCAL_MACHINE"
mkdir -p "$root/dev" "$root/NAND/GPS" "$registry/Drivers/BuiltIn/GPS" "$registry/System/StorageManager/Profiles/Nand"
: >"$made_here"
printf 'Index=dword:6\n' >"$registry/Drivers/BuiltIn/GPS/.values"
printf 'Folder=sz:NAND\n' >"$registry/System/StorageManager/Profiles/Nand/.values"
cp -r data/engine "$root/engine"

echo "--- satengine-host on $recording, device root $root"
"$host_bin" --device-root "$root" --port-link "$root/dev/COM6" --recording "$recording" \
  --clock playback --speed "$speed" --start aided --ephemeris data/gps/brdc0010.22n \
  --position 46.5,6.6,500 "$root/engine" >"$root/host.out" 2>&1 &
host=$!
trap 'kill -INT $host 2>/dev/null || true; wait $host 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  grep -q "running" "$root/host.out" && break
  kill -0 $host 2>/dev/null || { cat "$root/host.out" >&2; exit 1; }
  sleep 0.1
done
grep "^satengine-host" "$root/host.out" || true

echo "--- kvgps_viewer --device-root $root"
"$viewer_bin" --device-root "$root"
