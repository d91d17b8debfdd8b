#!/usr/bin/env bash
# Velloran beside the algorithmic reverbs Debian ships as Linux VST2 plug-ins,
# all measured in one run through the test host's bench mode: stereo noise,
# real-time factor (seconds of audio per CPU second), the median of the runs.
#   bench/compare-peers.sh [BUILD_DIR] [--rate HZ] [--block N] [--seconds S] [--runs N]
# BUILD_DIR (default build/) must hold the built vsthost and Velloran.so; VSTHOST=path
# names another host with the same bench interface.
# Installs dragonfly-reverb-vst and dpf-plugins-vst with apt-get when missing.
set -euo pipefail

build=build rate=48000 block=512 seconds=20 runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --block) block=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -*) sed -n '2,8p' "$0" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done

host=${VSTHOST:-$build/tests/vst/host/vsthost}
velloran="$build/vst/Velloran.so"
for f in "$host" "$velloran"; do
  [ -e "$f" ] || { echo "missing $f: build the vsthost and velloran_vst targets first" >&2; exit 1; }
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
packages=(dragonfly-reverb-vst dpf-plugins-vst)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The peers of the comparison, found in their packages' file lists.
peer_names=(DragonflyHallReverb DragonflyRoomReverb DragonflyEarlyReflections DragonflyPlateReverb
            MVerb MaGigaverb MaFreeverb)
declare -A peer_file
files=$(dpkg -L "${packages[@]}")
for name in "${peer_names[@]}"; do
  f=$(grep -E "/${name}-vst\.so$" <<<"$files" | head -n 1 || true)
  [ -n "$f" ] && peer_file[$name]=$f || echo "warning: no ${name}-vst.so in ${packages[*]}" >&2
done

# name|file|precision for every row; Velloran also at 64-bit, which the peers lack.
rows=("Velloran|$velloran|32" "Velloran (64-bit)|$velloran|64")
for name in "${peer_names[@]}"; do
  [ -n "${peer_file[$name]:-}" ] && rows+=("$name|${peer_file[$name]}|32")
done

# Runs alternate between the plug-ins, so a slow spell of the machine hits all alike.
declare -A samples
for ((run = 1; run <= runs; ++run)); do
  for row in "${rows[@]}"; do
    IFS='|' read -r name file precision <<<"$row"
    line=$("$host" bench "$file" --rate "$rate" --block "$block" --seconds "$seconds" \
             --precision "$precision" 2>&1 || true)
    rtf=$(sed -n 's/.*rtf=\([0-9.]*\).*/\1/p' <<<"$line")
    [ -n "$rtf" ] || { echo "warning: $name: ${line:-no output}" >&2; rtf=nan; }
    samples[$name]="${samples[$name]:-} $rtf"
  done
done

median() { tr ' ' '\n' | { grep -E '^[0-9.]+$' || true; } | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

fastest=0 fastest_name=none
for name in "${peer_names[@]}"; do
  [ -n "${samples[$name]:-}" ] || continue
  m=$(median <<<"${samples[$name]}")
  if [ "$m" != nan ] && awk -v a="$m" -v b="$fastest" 'BEGIN { exit !(a > b) }'; then
    fastest=$m fastest_name=$name
  fi
done

echo "$rate Hz, block $block, $seconds s of stereo noise, median of $runs runs"
echo "fastest peer: $fastest_name"
printf '%-28s %10s %16s\n' plug-in RTF "x fastest peer"
for row in "${rows[@]}"; do
  IFS='|' read -r name file precision <<<"$row"
  m=$(median <<<"${samples[$name]}")
  ratio=$(awk -v a="$m" -v b="$fastest" 'BEGIN { if (a == "nan" || b == 0) print "-"; else printf "%.2f", a / b }')
  printf '%-28s %10s %16s\n' "$name" "$m" "$ratio"
done
