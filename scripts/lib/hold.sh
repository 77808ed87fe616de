# A path that one run of a script uses and a second one must not touch at
# the same time (a build's run folder, a device root): held by an flock on
# ".NAME.lock" beside it, as the programs' LockBeside holds theirs, for as
# long as the script and what it started run. Sourced by the scripts.
#   nv_hold PATH WHAT   holds PATH, or says who holds it and exits 1; WHAT
#                       tells the user what to do instead
nv_hold() {
  local path="${1%/}" what="$2" lock pid holder
  lock="$(dirname "$path")/.$(basename "$path").lock"
  if ! exec {nv_hold_fd}>>"$lock"; then
    echo "$(basename "$0"): $path: cannot be held for this run ($lock cannot be made)" >&2
    exit 1
  fi
  # The holder's process id goes into the file: the system's table of locks
  # names the flock command that took it, which has ended.
  if flock -n "$nv_hold_fd"; then
    echo $$ >"$lock"
    return 0
  fi
  pid=$(head -c 16 "$lock" 2>/dev/null | tr -dc '0-9')
  holder="another run"
  if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ]; then
    holder="$(tr '\0' ' ' <"/proc/$pid/cmdline" | sed 's/ $//') (process $pid)"
  fi
  echo "$(basename "$0"): $path: in use by $holder; wait for it to end or $what" >&2
  exit 1
}
