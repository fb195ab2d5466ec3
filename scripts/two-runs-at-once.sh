#!/usr/bin/env bash
# Starts two overlay runs at the same moment that write the same outputs (a
# video, a PNG folder, a results file and a footprint file), TRIALS times
# (default 20), with and without --overwrite, and checks each trial: every
# output of the run that succeeded holds that run's frame count (run A draws
# 4 frames, run B 9), and a run that failed left nothing. Prints one line per
# mode: "<mode>: N of TRIALS trials correct". Exit 1 if any trial was wrong.
#
# Usage: scripts/two-runs-at-once.sh [BUILD_DIR] [TRIALS]
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
trials="${2:-20}"
tool="$build_dir/tools/qvar_overlay"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build_dir/tools/qvar_make_sample_video" --out "$work/in.ts" --frames 12 --size 320x240 >/dev/null || exit 1

# The frames of a video, as the tool itself reads them.
frames_in_video() {
  rm -rf "$work/count.mp4"
  "$tool" --dataset data/sample/sample.geojson --video "$1" --no-progress --out "$work/count.mp4" 2>&1 >/dev/null |
    sed -n 's/^qvar_overlay: wrote \([0-9]*\) frames\{0,1\} to .*/\1/p'
}

run() {  # run NAME COUNT FOLDER [--overwrite]
  local name=$1 count=$2 folder=$3
  shift 3
  "$tool" --dataset data/sample/sample.geojson --video "$work/in.ts" --no-progress --count "$count" \
    --out "$folder/overlay.ts" --png-out "$folder/png" --results "$folder/results.jsonl" \
    --footprints "$folder/footprints.geojson" "$@" >/dev/null 2>"$work/$name.err"
  echo $? >"$work/$name.status"
}

failures=0
for mode in without-overwrite with-overwrite; do
  correct=0
  for trial in $(seq 1 "$trials"); do
    folder="$work/$mode-$trial"
    extra=()
    [ "$mode" = with-overwrite ] && extra=(--overwrite)
    run a 4 "$folder" "${extra[@]}" &
    run b 9 "$folder" "${extra[@]}" &
    wait
    a=$(cat "$work/a.status"); b=$(cat "$work/b.status")
    ok=1
    if [ "$mode" = without-overwrite ]; then
      # Exactly one succeeds; its count is the one of every output.
      if [ "$a" = 0 ] && [ "$b" != 0 ]; then expected=4
      elif [ "$b" = 0 ] && [ "$a" != 0 ]; then expected=9
      else ok=0; expected=-1; fi
    else
      [ "$a" = 0 ] && [ "$b" = 0 ] || ok=0
      expected=$(frames_in_video "$folder/overlay.ts")
      [ "$expected" = 4 ] || [ "$expected" = 9 ] || ok=0
    fi
    if [ "$ok" = 1 ]; then
      [ "$(frames_in_video "$folder/overlay.ts")" = "$expected" ] || ok=0
      [ "$(wc -l <"$folder/results.jsonl")" = "$expected" ] || ok=0
      [ "$(ls "$folder/png" | grep -c '^frame_')" = "$expected" ] || ok=0
      [ "$(grep -o '"kind": "footprint"' "$folder/footprints.geojson" | wc -l)" = "$expected" ] || ok=0
      # Nothing hidden of either run is left.
      [ -z "$(find "$folder" -name '.*' -print -quit)" ] || ok=0
    fi
    if [ "$ok" = 1 ]; then
      correct=$((correct + 1))
    else
      echo "$mode trial $trial wrong: A exit $a, B exit $b" >&2
      cat "$work/a.err" "$work/b.err" >&2
    fi
  done
  echo "$mode: $correct of $trials trials correct"
  [ "$correct" = "$trials" ] || failures=1
done
exit $failures
