#!/usr/bin/env bash
# Runs the commands the docs mark for it, as written, against a build:
#   scripts/run-doc-commands.sh BUILD_DIR [PAGE.md...]   (default: README.md and docs/*.md)
# A marked command is a fenced block whose info string is "sh doc-test". Each
# page gets a fresh temporary folder that holds a link `build` to BUILD_DIR and
# a HOME of its own; its blocks run there in order, each with bash -e, with the
# build's renderer first on PATH. Stops at the first failing block.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,3p' "$0" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
pages=("$@")
if [ ${#pages[@]} -eq 0 ]; then
  pages=("$root/README.md" "$root"/docs/*.md)
fi
[ -x "$build/cli/velloran" ] || { echo "run-doc-commands: no renderer in $build/cli" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

total=0
for page in "${pages[@]}"; do
  name=${page#"$root"/}
  work=$scratch/$(basename "$page" .md)
  mkdir -p "$work/home" "$work/blocks"
  ln -s "$build" "$work/build"
  # One file per block, named by the line its fence opens on.
  awk -v out="$work/blocks" '
    /^```sh doc-test[ \t]*$/ { file = sprintf("%s/%06d.sh", out, NR); next }
    /^```/ && file != "" { close(file); file = ""; next }
    file != "" { print > file }
  ' "$page"
  for block in "$work"/blocks/*.sh; do
    [ -e "$block" ] || continue
    line=$((10#$(basename "$block" .sh)))
    if ! (cd "$work" && HOME="$work/home" PATH="$build/cli:$PATH" bash -e -o pipefail "$block") \
        >"$work/output" 2>&1; then
      echo "run-doc-commands: $name:$line: the block failed; its commands and output:" >&2
      sed 's/^/  | /' "$block" >&2
      sed 's/^/  > /' "$work/output" >&2
      exit 1
    fi
    echo "$name:$line: ok"
    total=$((total + 1))
  done
done
echo "run-doc-commands: $total blocks ran as written"
