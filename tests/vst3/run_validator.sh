#!/bin/sh
# The format's own checkers over the bundle. Exits 77 (a skip, not a pass)
# where the tool is not installed.
#   run_validator.sh VALIDATOR BUNDLE             every conformance test must pass
#   run_validator.sh MODULEINFOTOOL BUNDLE moduleinfo
#                                                 the bundle's moduleinfo.json matches the plug-in
tool=$1
bundle=$2
if [ ! -x "$tool" ]; then
  echo "SKIP: no $(basename "$tool") at $tool"
  exit 77
fi
if [ "${3:-}" = moduleinfo ]; then
  exec "$tool" -validate -path "$bundle" -infopath "$bundle/Contents/Resources/moduleinfo.json"
fi
log=$("$tool" "$bundle" 2>&1)
status=$?
printf '%s\n' "$log" | grep -E '^(Result|ERROR)|Failed' || true
[ $status -eq 0 ] && printf '%s\n' "$log" | grep -Eq '^Result: [0-9]+ tests passed, 0 tests failed'
