#!/usr/bin/env python3
"""Arrival-to-output latency of a live run, the overlay tool beside FFmpeg.

A transport stream file is sent over loopback UDP as a smooth feed (each
video frame's packets spread over its frame interval, in 7-packet datagrams) through a relay
that stamps every datagram as it passes and notes when each video frame has
fully arrived. The receiver's growing output file is polled; a frame counts as
out when its first packet appears there. Each output frame is matched with
the input frame of the same presentation time counted from the first (a
receiver may move all times by a constant), so that the decoder's reordering
counts in the latency as it does for a viewer and a lost frame shifts no
other.

  live_latency.py --tool BUILD/tools/qvar_overlay --dataset DATASET \\
      --video STREAM.ts [--first-frame SLOW.ts] [--rounds N]

Prints median and p99 latency (ms and frames) of both, frames dropped, and,
with --first-frame, the time from the first datagram to the first frame out.
Everything goes to 127.0.0.1 only; every loop is bounded in time.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PACKET = 188
DATAGRAM_PACKETS = 7
VIDEO_STREAM_TYPES = {0x01, 0x02, 0x1B, 0x24}
# A run that has not ended this long after its feed stopped is killed.
END_GRACE_SECONDS = 20.0
# The receivers give up this long after the feed stops.
UDP_TIMEOUT_MICROSECONDS = 3000000


class TransportParser:
    """Finds the video PID and the start (with its PTS) of each video PES."""

    def __init__(self):
        self.pmt_pid = None
        self.video_pid = None
        self.pending = b""

    def feed(self, data):
        """Yields (pts or None) for each video PES start in data."""
        data = self.pending + data
        whole = len(data) - len(data) % PACKET
        self.pending = data[whole:]
        for offset in range(0, whole, PACKET):
            packet = data[offset:offset + PACKET]
            if packet[0] != 0x47:
                continue
            pid = ((packet[1] & 0x1F) << 8) | packet[2]
            start = bool(packet[1] & 0x40)
            control = (packet[3] >> 4) & 3
            payload = 4
            if control & 2:
                payload += 1 + packet[4]
            if not control & 1 or payload >= PACKET:
                continue
            body = packet[payload:]
            if pid == 0 and start and self.pmt_pid is None:
                section = body[1 + body[0]:]
                length = ((section[1] & 0x0F) << 8) | section[2]
                for entry in range(8, 3 + length - 4, 4):
                    program = (section[entry] << 8) | section[entry + 1]
                    if program != 0:
                        self.pmt_pid = ((section[entry + 2] & 0x1F) << 8) | section[entry + 3]
                        break
            elif pid == self.pmt_pid and start and self.video_pid is None:
                section = body[1 + body[0]:]
                length = ((section[1] & 0x0F) << 8) | section[2]
                info = ((section[10] & 0x0F) << 8) | section[11]
                entry = 12 + info
                while entry + 5 <= 3 + length - 4:
                    kind = section[entry]
                    elementary = ((section[entry + 1] & 0x1F) << 8) | section[entry + 2]
                    if kind in VIDEO_STREAM_TYPES:
                        self.video_pid = elementary
                        break
                    entry += 5 + (((section[entry + 3] & 0x0F) << 8) | section[entry + 4])
            elif pid == self.video_pid and start and body[:3] == b"\x00\x00\x01":
                pts = None
                if len(body) >= 14 and body[7] & 0x80:
                    b = body[9:14]
                    pts = (((b[0] >> 1) & 7) << 30) | (b[1] << 22) | ((b[2] >> 1) << 15) | (b[3] << 7) | (b[4] >> 1)
                yield pts


def frame_chunks(stream):
    """The file cut at each video PES start: one chunk per frame (decoding order)."""
    parser = TransportParser()
    cuts = []
    for offset in range(0, len(stream) - len(stream) % PACKET, PACKET):
        if list(parser.feed(stream[offset:offset + PACKET])):
            cuts.append(offset)
    if not cuts:
        raise SystemExit("no video frames in the stream")
    cuts[0] = 0
    cuts.append(len(stream))
    return [stream[cuts[i]:cuts[i + 1]] for i in range(len(cuts) - 1)]


def listening(port):
    wanted = ":%04X" % port
    with open("/proc/net/udp") as table:
        for line in table.readlines()[1:]:
            local = line.split()[1]
            if local.endswith(wanted):
                return True
    return False


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Relay(threading.Thread):
    """Forwards datagrams to the receiver, stamping each video frame's arrival
    (the datagram that completes it)."""

    def __init__(self, target_port):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.target = ("127.0.0.1", target_port)
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.parser = TransportParser()
        self.frames = []  # [pts, arrival of its last datagram]
        self.first_arrival = None
        self.last_arrival = None
        self.stopping = False

    def run(self):
        while not self.stopping:
            try:
                data = self.socket.recv(65536)
            except socket.timeout:
                continue
            now = time.monotonic()
            if self.first_arrival is None:
                self.first_arrival = now
            self.last_arrival = now
            starts = list(self.parser.feed(data))
            # A frame is complete with the last datagram before the next
            # frame's start (the sender starts each frame in a datagram of its
            # own), so each datagram's stamp goes to the frame it continues.
            if self.frames and not starts:
                self.frames[-1][1] = now
            for pts in starts:
                self.frames.append([pts, now])
            self.out.sendto(data, self.target)

    def stop(self):
        self.stopping = True
        self.join(2.0)
        self.socket.close()
        self.out.close()


class OutputWatch(threading.Thread):
    """Polls a growing output file (or the newest staged file that the
    prefix names) and stamps each video frame's first appearance."""

    def __init__(self, folder, name, prefix):
        super().__init__(daemon=True)
        self.folder, self.name, self.prefix = folder, name, prefix
        self.parser = TransportParser()
        self.appeared = []
        self.stopping = False

    def current(self):
        candidates = []
        for entry in os.listdir(self.folder):
            if entry == self.name or (self.prefix and entry.startswith(self.prefix)):
                candidates.append(os.path.join(self.folder, entry))
        return candidates[0] if len(candidates) == 1 else None

    def run(self):
        path, handle = None, None
        while not self.stopping:
            if handle is None:
                path = self.current()
                if path:
                    try:
                        handle = open(path, "rb")
                    except OSError:
                        handle = None
            if handle is not None:
                data = handle.read()
                if data:
                    now = time.monotonic()
                    for pts in self.parser.feed(data):
                        self.appeared.append((pts, now))
                    continue
            time.sleep(0.001)
        if handle is not None:
            handle.close()

    def stop(self):
        self.stopping = True
        self.join(2.0)


def run_once(command_for, chunks, fps, staged_prefix):
    folder = tempfile.mkdtemp(prefix="qvar-latency-")
    try:
        port = free_port()
        url = "udp://127.0.0.1:%d?timeout=%d" % (port, UDP_TIMEOUT_MICROSECONDS)
        out = os.path.join(folder, "out.ts")
        errors = open(os.path.join(folder, "stderr"), "w+")
        process = subprocess.Popen(command_for(url, out), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors)
        deadline = time.monotonic() + 30.0
        while not listening(port):
            if time.monotonic() > deadline or process.poll() is not None:
                process.kill()
                raise SystemExit("the receiver never listened")
            time.sleep(0.01)
        relay = Relay(port)
        relay.start()
        watch = OutputWatch(folder, "out.ts", "." + "out.ts" if staged_prefix else None)
        watch.start()
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        started = time.monotonic()
        step = DATAGRAM_PACKETS * PACKET
        for index, chunk in enumerate(chunks):
            # A smooth feed: each frame's datagrams spread evenly over its
            # frame interval, as a constant-rate sender sends them.
            pieces = range(0, len(chunk), step)
            for number, offset in enumerate(pieces):
                due = started + (index + number / len(pieces)) / fps
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                sender.sendto(chunk[offset:offset + step], ("127.0.0.1", relay.port))
        sender.close()
        try:
            process.wait(UDP_TIMEOUT_MICROSECONDS / 1e6 + END_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        watch.stop()
        relay.stop()
        errors.seek(0)
        message = errors.read()
        errors.close()
        if process.returncode != 0:
            raise RuntimeError("the receiver failed (exit %s): %s" % (process.returncode, message.strip()[-300:]))
        arrivals = sorted((pts, arrival) for pts, arrival in relay.frames if pts is not None)
        return arrivals, watch.appeared, relay.first_arrival, relay.last_arrival, message
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def matched_latencies(arrivals, appeared, fps, before=None):
    """Each output frame's latency: its input frame is the one at the same
    time from the start (a receiver may move every time by a constant), so
    that a frame lost on the way shifts no other. With before, only the
    frames that appeared before that moment."""
    timed = [(pts, when) for pts, when in appeared if pts is not None]
    if not timed or not arrivals:
        return []
    offset = min(pts for pts, _ in timed) - arrivals[0][0]
    by_time = {pts: arrival for pts, arrival in arrivals}
    ordered = sorted(by_time)
    tolerance = 90000 / fps / 2
    latencies = []
    index = 0
    for pts, when in sorted(timed):
        wanted = pts - offset
        while index + 1 < len(ordered) and ordered[index + 1] <= wanted + tolerance:
            index += 1
        if abs(ordered[index] - wanted) <= tolerance and (before is None or when < before):
            latencies.append(when - by_time[ordered[index]])
    return latencies


def report(name, arrivals, appeared, fps, last_arrival):
    latencies = matched_latencies(arrivals, appeared, fps)
    if not latencies:
        print("%-8s no output frame matched an input frame" % name)
        return float("nan"), float("nan")
    median = statistics.median(latencies)
    p99 = percentile(latencies, 0.99)
    # Once the start-up (probing, set-up) is caught up: the second half.
    steady = statistics.median(latencies[len(latencies) // 2:])
    print("%-8s frames in %d, out %d, dropped %d; latency median %.1f ms (%.2f frames), p99 %.1f ms (%.2f frames), "
          "median of the second half %.1f ms"
          % (name, len(arrivals), len(appeared), max(0, len(arrivals) - len(appeared)), median * 1e3, median * fps,
             p99 * 1e3, p99 * fps, steady * 1e3))
    # The last frames of a feed that stops come out only when the receiver
    # gives the stream up (its timeout): the demuxer ends a picture at the
    # next one's start, and the decoder's reordering holds the last ones.
    # Shown apart, so that the p99 of the feed as it runs can be seen too.
    held_from = last_arrival + UDP_TIMEOUT_MICROSECONDS / 1e6
    running = matched_latencies(arrivals, appeared, fps, before=held_from)
    if running and len(running) < len(latencies):
        running_p99 = percentile(running, 0.99)
        print("%-8s %d frames came out only at the stream's end (its timeout); without them p99 %.1f ms (%.2f frames)"
              % (name, len(latencies) - len(running), running_p99 * 1e3, running_p99 * fps))
    return median, p99, steady


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--dataset", required=True)
    parser.add_argument("--video", required=True, help="transport stream sent as the feed")
    parser.add_argument("--fps", type=float, required=True)
    parser.add_argument("--first-frame", action="append", default=[],
                        help="a slow (1 frame per second) stream for the time to first frame (repeatable)")
    parser.add_argument("--rounds", type=int, default=1)
    arguments = parser.parse_args()

    def tool(url, out):
        return [arguments.tool, "--dataset", arguments.dataset, "--video", url, "--out", out, "--no-progress"]

    def ffmpeg(url, out):
        return ["ffmpeg", "-nostdin", "-v", "error", "-thread_type", "slice", "-i", url, "-map", "0", "-c:v",
                "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf", "23", "-c:d", "copy",
                "-flush_packets", "1", "-f", "mpegts", out]

    with open(arguments.video, "rb") as handle:
        chunks = frame_chunks(handle.read())
    medians = {"tool": [], "ffmpeg": []}
    p99s = {"tool": [], "ffmpeg": []}
    steadies = {"tool": [], "ffmpeg": []}
    for _ in range(arguments.rounds):
        for name, command, staged in (("tool", tool, True), ("ffmpeg", ffmpeg, False)):
            arrivals, appeared, _, last, _ = run_once(command, chunks, arguments.fps, staged)
            median, p99, steady = report(name, arrivals, appeared, arguments.fps, last)
            medians[name].append(median)
            p99s[name].append(p99)
            steadies[name].append(steady)
    ratio = statistics.median(medians["tool"]) / statistics.median(medians["ffmpeg"])
    steady_ratio = statistics.median(steadies["tool"]) / statistics.median(steadies["ffmpeg"])
    print("median latency, tool / ffmpeg: %.2f (target: at most 1.3; of the second halves %.2f); tool p99 %.2f frames "
          "(target: below 10)" % (ratio, steady_ratio, statistics.median(p99s["tool"]) * arguments.fps))

    for slow_path in arguments.first_frame:
        with open(slow_path, "rb") as handle:
            slow = frame_chunks(handle.read())
        print("1 frame per second feed: %s" % os.path.basename(slow_path))
        for name, command, staged in (("tool", tool, True), ("ffmpeg", ffmpeg, False)):
            try:
                arrivals, appeared, first, _, _ = run_once(command, slow, 1.0, staged)
            except RuntimeError as error:
                print("%-8s at 1 frame per second: %s" % (name, error))
                continue
            if not appeared:
                print("%-8s at 1 frame per second: no frame came out" % name)
                continue
            print("%-8s at 1 frame per second: first frame out %.2f s after the first datagram (target: 1.5 s), "
                  "%d of %d frames out" % (name, appeared[0][1] - first, len(appeared), len(arrivals)))


if __name__ == "__main__":
    sys.exit(main())
