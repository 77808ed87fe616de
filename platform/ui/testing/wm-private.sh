#!/bin/sh
# usage: wm-private.sh COMMAND [ARG...]
# Runs COMMAND under a window manager of its own (openbox) on $DISPLAY and
# ends the manager after it; COMMAND's exit status. The manager counts as up
# once it has finished starting (its --startup command has run): it takes the
# screen early in its start, and on a loaded machine a window shown before
# the start was over stayed unframed for good.
if [ $# -lt 1 ]; then
  echo "usage: wm-private.sh COMMAND [ARG...]" >&2
  exit 2
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/wm-private.XXXXXX") || exit 1
openbox --sm-disable --startup "touch '$dir/up'" >"$dir/openbox.log" 2>&1 &
wm=$!
trap 'trap "" TERM INT; kill $wm 2>/dev/null; wait $wm 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# A far net only: the manager's own end is what a failed start looks like.
n=0
until [ -e "$dir/up" ]; do
  if ! kill -0 $wm 2>/dev/null || [ $n -gt 2400 ]; then
    echo "wm-private.sh: openbox did not start:" >&2
    cat "$dir/openbox.log" >&2
    exit 1
  fi
  n=$((n + 1))
  sleep 0.05
done
"$@"
status=$?
if [ $status -ne 0 ]; then
  echo "wm-private.sh: openbox said:" >&2
  cat "$dir/openbox.log" >&2
fi
exit $status
