#!/usr/bin/env bash
# Arrival-to-output latency of a live run over loopback UDP, the overlay tool
# beside FFmpeg at its low-latency settings, in one run (bench/live_latency.py
# does the measuring): a 30 frames per second 1080p feed, then a 1 frame per
# second one (as made, with B-frames and no frame rate in the stream's own
# timing; as a live encoder sends it, without B-frames; and as an encoder
# with B-frames sends it, its frame rate stated) for the time to the first
# frame. QVAR_FEED_SIZE=1280x720 makes the feed smaller (where the machine
# cannot encode 1080p at 30 frames per second, the latency measures
# throughput instead); QVAR_FEED_BFRAMES=0 sends the 30 frames per second
# feed as a live encoder sends it (no B-frames: no picture waits for later
# ones in the decoder).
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
if [ "${QVAR_FEED_BFRAMES:-1}" = 0 ]; then
  live_feed="${feed%.ts}-live-encoded.ts"
  [ -f "$live_feed" ] || ffmpeg -nostdin -v error -y -i "$feed" -map 0 -c:v libx264 -preset veryfast -tune zerolatency \
    -crf 23 -c:d copy "$live_feed"
  feed="$live_feed"
fi
[ -f "$slow" ] || sample_video "$slow" --fps 1 --frames 6
# The same slow feed as a live encoder sends it (no B-frames: no picture
# waits for later ones), for the time to the first frame that the receiver,
# not the feed's own reordering, decides.
slow_live="$build_dir/live-feed-1fps-live-encoded.ts"
[ -f "$slow_live" ] || ffmpeg -nostdin -v error -y -i "$slow" -map 0 -c:v libx264 -preset veryfast -tune zerolatency \
  -crf 23 -c:d copy "$slow_live"
# And as an encoder with B-frames sends it: its frame rate stated in the
# stream's own timing, its metadata muxed by decoding time (after the pictures
# decoded before its own).
slow_bframes="$build_dir/live-feed-1fps-live-encoded-bframes.ts"
[ -f "$slow_bframes" ] || ffmpeg -nostdin -v error -y -i "$slow" -map 0 -c:v libx264 -preset veryfast -crf 23 -c:d copy \
  "$slow_bframes"
python3 bench/live_latency.py --tool "$build_dir/tools/qvar_overlay" --dataset data/sample/sample.geojson \
  --video "$feed" --fps 30 --first-frame "$slow" --first-frame "$slow_live" --first-frame "$slow_bframes" --rounds "${1:-2}"
