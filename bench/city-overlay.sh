#!/usr/bin/env bash
# The overlay tool over a city of a million short lines with zones (12, 30)
# on the sample flight, pinned to 4 cores: the time and peak memory to the
# first frame (--count 1), then the whole flight's frame rate.
#   bash bench/city-overlay.sh [build folder (build)] [lines (1000000)]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
lines="${2:-1000000}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
sample=data/sample
"$build/bench/qvar_make_city" "$scratch/city.fgb" "$lines"
run() {
  rm -rf "$scratch/out"
  taskset -c 2-5 /usr/bin/time -v "$build/tools/qvar_overlay" --dataset "$scratch/city.fgb" \
    --settings "$sample/camera.xml" --telemetry "$sample/flight.csv" --zone-a 12 --zone-b 30 \
    --no-progress --encoders 4 --out "$scratch/out" "$@" >/dev/null 2>"$scratch/err"
  grep -E "Elapsed|Maximum resident|library calls|wrote" "$scratch/err"
}
echo "first frame:"
run --count 1
echo "whole flight:"
run
frames=$(ls "$scratch/out" | grep -c '^frame_')
echo "$frames frames"
