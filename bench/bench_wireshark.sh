#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cost of the Wireshark plugin: `tshark -r` of one capture with the
# plugin loaded and without it, in the same run, with the preferences of
# docs/wireshark.md. The goal: at most 1.5 times the time without it.
#
#   bench/bench_wireshark.sh BUILD_DIR [MIB]
#
# BUILD_DIR is a build tree with the plugin and its tests (the dev preset);
# MIB the capture's size, 1024 by default (the manual benchmark; CI runs a
# small one). The capture (eight TCP connections of full segments of random
# bytes, a seed in each and a blob or message every 64 KiB) is written into
# BUILD_DIR/bench-wireshark and removed after. As root, tshark runs as
# nobody, since root loads no personal plugin.
set -euo pipefail
shopt -s inherit_errexit

build=$(cd "$1" && pwd)
mib=${2:-1024}
writer=$build/wireshark/tests/ruvedaz_wireshark_captures
home=$build/wireshark/home
if [ ! -x "$writer" ] || [ ! -e "$home/.local/lib/wireshark/plugins" ]; then
  echo "bench_wireshark.sh: $1 has no Wireshark plugin and capture writer (build the dev preset with wireshark-dev)" >&2
  exit 2
fi
work=$build/bench-wireshark
rm -rf "$work"
mkdir -p "$work/empty-home"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
capture=$work/bulk.pcap
"$writer" --bulk "$capture" "$mib"
chmod 644 "$capture"

prefs=(-o tcp.try_heuristic_first:TRUE -o udp.try_heuristic_first:TRUE
  -o tcp.reassemble_out_of_order:TRUE)
run_tshark() { # HOME, then tshark's arguments
  local h=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups env -i HOME="$h" PATH=/usr/bin:/bin \
      tshark "$@"
  else
    HOME=$h tshark "$@"
  fi
}
seconds() { # HOME: the wall time of one tshark -r, in seconds
  local start end
  start=$(date +%s.%N)
  run_tshark "$1" -n -r "$capture" "${prefs[@]}" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# The plugin must be what differs: it is loaded in one home and not the other.
run_tshark "$home" -G plugins | grep -q ruvedaz
! run_tshark "$work/empty-home" -G plugins | grep -q ruvedaz

size=$(stat -c %s "$capture")
# The findings the plugin shows, counted where a filter (which builds every
# frame's tree, several times the time of a plain read) is affordable.
found="not counted above 64 MiB"
if [ "$mib" -le 64 ]; then
  found=$(run_tshark "$home" -n -r "$capture" "${prefs[@]}" -Y ruvedaz.kind -T fields \
    -e ruvedaz.kind | tr ',;' '\n\n' | grep -c .)
fi
# Each twice, alternating; the faster of each pair counts.
without=$(seconds "$work/empty-home")
with=$(seconds "$home")
without2=$(seconds "$work/empty-home")
with2=$(seconds "$home")
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
without=$(best "$without" "$without2")
with=$(best "$with" "$with2")
printf 'capture: %d MiB (%d bytes), findings: %s\n' "$mib" "$size" "$found"
printf 'tshark -r without the plugin: %.2f s\n' "$without"
printf 'tshark -r with the plugin:    %.2f s\n' "$with"
printf 'ratio: %.2f (goal: at most 1.50)\n' "$(awk -v a="$with" -v b="$without" 'BEGIN { print a / b }')"
