#!/bin/sh
# Velloran in Debian's Ardour 7, headless. Exits 77 (a skip) without Ardour.
#   run_ardour.sh scan WORK BUNDLE
#       Ardour's VST 3 scanner over the bundle, then what it wrote in its cache.
#   run_ardour.sh session WORK BUNDLE SCRIPT CHECKER DEVICE MIN-PEAK
#       a session whose track runs DEVICE's signal through Velloran; another
#       track records that output, and CHECKER reads the recorded files.
# WORK holds the cache (shared by both steps), the config and the session.
set -u
mode=$1 work=$2 bundle=$3
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$scanner" ] || ! command -v ardour7-lua >/dev/null; then
  echo "SKIP: Ardour 7 (Debian package ardour) is not installed"
  exit 77
fi
export XDG_CACHE_HOME="$work/cache"
case "$mode" in
  scan)
    rm -rf "$XDG_CACHE_HOME" && mkdir -p "$XDG_CACHE_HOME"
    # The scanner exits 0 even when it could not load a plug-in: its cache file tells.
    LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$bundle" || exit 1
    cache=$(find "$XDG_CACHE_HOME" -name '*.v3i' | head -n 1)
    [ -n "$cache" ] || { echo "the scanner wrote no cache file"; exit 1; }
    cat "$cache"
    for want in 'uid="565354766C726E76656C6C6F72616E00"' 'name="Velloran"' 'vendor="quorvane"' \
        'category="Fx|Reverb"' 'version="1.0.0"' 'n_inputs="2"' 'n_outputs="2"'; do
      grep -qF "$want" "$cache" || { echo "the cache lacks $want"; exit 1; }
    done ;;
  session)
    script=$4 checker=$5 device=$6 peak=$7
    session="$work/session-$(echo "$device" | tr -c 'A-Za-z0-9\n' '-')"
    config="$work/config"
    rm -rf "$session" && mkdir -p "$config/ardour7"
    # The dummy backend is hidden unless the configuration says otherwise.
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<Ardour>' '  <Config>' \
      '    <Option name="hide-dummy-backend" value="0"/>' '  </Config>' '</Ardour>' >"$config/ardour7/config"
    XDG_CONFIG_HOME="$config" VST3_PATH=$(dirname "$bundle") \
      timeout 120 ardour7-lua "$script" "$session" 3 "$device" >"$work/ardour-$device.log" 2>&1
    status=$?
    grep -E '^(recorded|Error)' "$work/ardour-$device.log"
    [ $status -eq 0 ] || { tail -n 20 "$work/ardour-$device.log"; exit 1; }
    find "$session/interchange" -name '*.wav' -exec "$checker" --min-peak "$peak" --min-frames 48000 {} + ;;
  *)
    echo "usage: run_ardour.sh scan|session ..."; exit 2 ;;
esac
