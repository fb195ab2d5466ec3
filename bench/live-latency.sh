#!/usr/bin/env bash
# Arrival-to-output latency of a live run over loopback UDP, the overlay tool
# beside FFmpeg at its low-latency settings, in one run (bench/live_latency.py
# does the measuring): a 30 frames per second 1080p feed, then a 1 frame per
# second one (as made, with B-frames, and as a live encoder sends it) for the
# time to the first frame. QVAR_FEED_SIZE=1280x720 makes
# the feed smaller (where the machine cannot encode 1080p at 30 frames per
# second, the latency measures throughput instead).
#
#   bash bench/live-latency.sh [ROUNDS]   (default: 2; streams made in <build>/)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build ffmpeg qvar_overlay qvar_make_sample_video
feed="$build_dir/live-feed-30fps-${QVAR_FEED_SIZE:-1920x1080}.ts"
slow="$build_dir/live-feed-1fps.ts"
# The sample flight gives 4 s at 30 frames per second; looped to 32 s, so
# that the start-up (FFmpeg probes 5 MB by default) weighs little.
if [ ! -f "$feed" ]; then
  sample_video "$feed.once.ts" --fps 30 --size "${QVAR_FEED_SIZE:-1920x1080}"
  ffmpeg -nostdin -v error -y -stream_loop 7 -i "$feed.once.ts" -map 0 -c copy "$feed"
  rm -f "$feed.once.ts"
fi
[ -f "$slow" ] || sample_video "$slow" --fps 1 --frames 6
# The same slow feed as a live encoder sends it (no B-frames: no picture
# waits for later ones), for the time to the first frame that the receiver,
# not the feed's own reordering, decides.
slow_live="$build_dir/live-feed-1fps-live-encoded.ts"
[ -f "$slow_live" ] || ffmpeg -nostdin -v error -y -i "$slow" -map 0 -c:v libx264 -preset veryfast -tune zerolatency \
  -crf 23 -c:d copy "$slow_live"
python3 bench/live_latency.py --tool "$build_dir/tools/qvar_overlay" --dataset data/sample/sample.geojson \
  --video "$feed" --fps 30 --first-frame "$slow" --first-frame "$slow_live" --rounds "${1:-2}"
