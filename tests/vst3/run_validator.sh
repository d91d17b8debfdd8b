#!/bin/sh
# The format's own conformance suite over the bundle: every test must pass.
# Exits 77 (a skip, not a pass) where the validator is not installed.
#   run_validator.sh VALIDATOR BUNDLE
validator=$1
bundle=$2
if [ ! -x "$validator" ]; then
  echo "SKIP: no VST 3 validator at $validator"
  exit 77
fi
log=$("$validator" "$bundle" 2>&1)
status=$?
printf '%s\n' "$log" | grep -E '^(Result|ERROR)|Failed' || true
[ $status -eq 0 ] && printf '%s\n' "$log" | grep -Eq '^Result: [0-9]+ tests passed, 0 tests failed'
