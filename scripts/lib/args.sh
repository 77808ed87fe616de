# What the scripts share in reading their command lines; sourced by them.
#   nv_usage_error TEXT   says "<script>: TEXT (see --help)" and exits 2
#   nv_need_value "$@"    the option in $1 must be followed by a value that is not empty
#   nv_is_number TEXT     TEXT is a number such as 8 or 0.5
#   nv_env_whole NAME DEFAULT LO HI
#                         prints $NAME (DEFAULT when unset or empty) once it is a
#                         whole decimal number from LO to HI; else a usage error
#                         naming the variable
#   nv_env_flag NAME      prints $NAME as 1 or 0 (0 when unset or empty); any
#                         other text (yes, true, on) is a usage error, never
#                         taken for 0
nv_script=$(basename "$0")
nv_usage_error() {
  echo "$nv_script: $1 (see --help)" >&2
  exit 2
}
nv_need_value() {
  (($# >= 2)) && [ -n "$2" ] || nv_usage_error "$1 needs a value"
}
nv_is_number() {
  [[ $1 =~ ^[0-9]+([.][0-9]+)?$ ]]
}
nv_env_whole() {
  local value="${!1:-$2}"
  # Digits alone, and few enough that bash's arithmetic cannot wrap them;
  # 10# so that a leading 0 is never octal.
  if [[ $value =~ ^[0-9]{1,9}$ ]] && ((10#$value >= $3 && 10#$value <= $4)); then
    echo $((10#$value))
  else
    nv_usage_error "$1 is a whole number from $3 to $4, not '$value'"
  fi
}
nv_env_flag() {
  local value="${!1:-0}"
  case "$value" in
    0|1) echo "$value" ;;
    *) nv_usage_error "$1 is 1 (on) or 0 (off), not '$value'" ;;
  esac
}
