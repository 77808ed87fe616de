#!/usr/bin/env bash
# Every relative link and image in README.md and docs/*.md names a file or
# folder that exists, and a link to a heading (page.md#heading) names one of
# that page's headings. Links in code are not links; links with a scheme
# (https:, mailto:) are not checked. A script a page names (scripts/NAME.sh,
# in code too) is there and can be run as written. Prints FILE:LINE: TARGET:
# why for each broken one.
#   scripts/check-doc-links.sh [SOURCE_DIR]
# exit status: 0 when every link holds, 1 when one does not, 2 for bad use
set -uo pipefail

case "${1:-}" in
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
root="${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
[ -d "$root" ] || { echo "check-doc-links: $root: no such folder" >&2; exit 2; }
cd "$root" || exit 2

# Lines outside fenced code, as LINE<TAB>TEXT; with "spans", inline code
# is taken out too.
prose() {
  awk -v spans="${2:-}" '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    spans == "" { print NR "\t" $0; next }
    {
      line = $0; out = ""
      while (match(line, /`+/)) {
        fence = substr(line, RSTART, RLENGTH)
        rest = substr(line, RSTART + RLENGTH)
        close_at = index(rest, fence)
        if (close_at == 0) break
        out = out substr(line, 1, RSTART - 1)
        line = substr(rest, close_at + RLENGTH)
      }
      print NR "\t" out line
    }' "$1"
}

# The targets of a page's links and images, as LINE<TAB>TARGET.
targets() {
  prose "$1" spans | awk -F'\t' '
    {
      n = $1; text = substr($0, length(n) + 2)
      rest = text
      while (match(rest, /\]\([^)]*\)/)) {
        t = substr(rest, RSTART + 2, RLENGTH - 3)
        rest = substr(rest, RSTART + RLENGTH)
        sub(/^[ \t]*</, "", t); sub(/>.*$/, "", t)
        sub(/^[ \t]+/, "", t); sub(/[ \t].*$/, "", t)
        print n "\t" t
      }
      if (match(text, /^[ \t]*\[[^]]+\]:[ \t]*[^ \t]+/)) {
        t = substr(text, RSTART, RLENGTH); sub(/^[^]]*\]:[ \t]*/, "", t)
        sub(/^</, "", t); sub(/>$/, "", t)
        print n "\t" t
      }
      rest = text
      while (match(rest, /<img[^>]*src="[^"]*"/)) {
        t = substr(rest, RSTART, RLENGTH); sub(/.*src="/, "", t); sub(/"$/, "", t)
        rest = substr(rest, RSTART + RLENGTH)
        print n "\t" t
      }
    }'
}

# The anchors of a page's headings, one a line, as the renderer makes them:
# lower case, punctuation dropped, blanks to hyphens, repeats numbered.
anchors() {
  prose "$1" | awk -F'\t' '
    {
      text = substr($0, length($1) + 2)
      if (text !~ /^##?#?#?#?#?[ \t]/) next
      sub(/^#+[ \t]+/, "", text); sub(/[ \t]+#*[ \t]*$/, "", text)
      text = tolower(text)
      gsub(/[!-,.\/:-@[-^`{-~]/, "", text)
      gsub(/ /, "-", text)
      if (text in seen) { seen[text]++; print text "-" seen[text] } else { seen[text] = 0; print text }
    }'
}

status=0
pages=(README.md)
for page in docs/*.md; do [ -f "$page" ] && pages+=("$page"); done
for page in "${pages[@]}"; do
  [ -f "$page" ] || continue
  dir=$(dirname "$page")
  while IFS=$'\t' read -r line target; do
    [ -n "$target" ] || continue
    case "$target" in
      *://*|mailto:*|tel:*) continue ;;
    esac
    path="${target%%#*}"
    path="${path%%\?*}"
    fragment=""
    [[ $target == *"#"* ]] && fragment="${target#*#}"
    path="${path//%20/ }"
    if [ -z "$path" ]; then
      file="$page"
    elif [[ $path == /* ]]; then
      file=".$path"
    elif [ "$dir" = . ]; then
      file="$path"
    else
      file="$dir/$path"
    fi
    if [ ! -e "$file" ]; then
      echo "$page:$line: $target: no such file or folder"
      status=1
      continue
    fi
    if [ -n "$fragment" ]; then
      if [[ $file != *.md ]]; then
        echo "$page:$line: $target: a heading of a file that is not a page"
        status=1
      elif ! anchors "$file" | grep -qxF -- "$fragment"; then
        echo "$page:$line: $target: $file has no such heading"
        status=1
      fi
    fi
  done < <(targets "$page")
  while IFS=: read -r line script; do
    script="${script#./}"
    [[ $script == scripts/* ]] || continue
    if [ ! -f "$script" ]; then
      echo "$page:$line: $script: no such script"
      status=1
    elif [ ! -x "$script" ]; then
      echo "$page:$line: $script: not executable (chmod +x, and commit the mode)"
      status=1
    fi
  done < <(grep -noE '[A-Za-z0-9_./-]*scripts/[A-Za-z0-9_-]+\.sh' "$page" | sort -t: -k2,2 -u)
done
exit $status
