# What the scripts share in reading their command lines; sourced by them.
#   nv_usage_error TEXT   says "<script>: TEXT (see --help)" and exits 2
#   nv_need_value "$@"    the option in $1 must be followed by a value that is not empty
#   nv_is_number TEXT     TEXT is a number such as 8 or 0.5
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
