#!/usr/bin/env bash
# Frames per second of the overlay tool on the sample flight (120 frames)
# with 1, 2 and 4 PNG encoder threads, the three interleaved, repeated:
#   bash bench/overlay-fps.sh [build folder (build-perf)] [repetitions (5)]
# Prints every run and, per encoder count, the median.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
repetitions="${2:-5}"
tool="$build/tools/qvar_overlay"
sample=data/sample
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
declare -A rates
for ((run = 0; run < repetitions; ++run)); do
  for encoders in 1 2 4; do
    rm -rf "$scratch/out"
    start=$(date +%s.%N)
    "$tool" --dataset "$sample/sample.geojson" --settings "$sample/camera.xml" --telemetry "$sample/flight.csv" \
      --no-progress --encoders "$encoders" --out "$scratch/out" >/dev/null 2>&1
    end=$(date +%s.%N)
    frames=$(ls "$scratch/out" | grep -c '^frame_')
    rate=$(echo "$frames / ($end - $start)" | bc -l)
    printf 'run %d, %d encoders: %d frames, %.1f frames per second\n' "$run" "$encoders" "$frames" "$rate"
    rates[$encoders]+="$rate "
  done
done
for encoders in 1 2 4; do
  median=$(echo "${rates[$encoders]}" | tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
  printf 'median, %d encoders: %.1f frames per second\n' "$encoders" "$median"
done
