#!/bin/sh
# usage: xvfb-private.sh 'SERVER ARGS' COMMAND [ARG...]
# Runs COMMAND with DISPLAY set to an Xvfb of its own and ends the server
# after it; COMMAND's exit status. The server chooses a free display itself
# (-displayfd), taking none whose sockets another server still holds:
# `xvfb-run -a` picks a number from the lock files first, so two runs side
# by side (or one beside a server going away) can share a display.
if [ $# -lt 2 ]; then
  echo "usage: xvfb-private.sh 'SERVER ARGS' COMMAND [ARG...]" >&2
  exit 2
fi
args=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb-private.XXXXXX") || exit 1
mkfifo "$dir/display" || exit 1
# shellcheck disable=SC2086 # the server's arguments are words
Xvfb $args -nolisten tcp -displayfd 3 3>"$dir/display" 2>"$dir/server.log" &
server=$!
# The number comes once the server accepts connections; end of file when
# it could not start.
read -r display <"$dir/display"
if [ -z "$display" ]; then
  echo "xvfb-private.sh: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  rm -rf "$dir"
  exit 1
fi
# A stop signal that comes while the server ends must not cut this short.
trap 'trap "" TERM INT; kill $server 2>/dev/null; wait $server; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
DISPLAY=:$display "$@"
