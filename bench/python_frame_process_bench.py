#!/usr/bin/env python3
"""The 2D AR engine's per-frame call through the Python module against the
same call from C++ (BM_FrameProcess/<shape>/100000 of qvar_bench):
synchronous frame_process on a 100000-vertex dataset of the projection
benchmarks (long lines by default), 1920 x 1080, the library's diagnostic
lines dropped on both sides.

    /usr/bin/python3 bench/python_frame_process_bench.py --build build-perf [--rounds 5] [--shape long]

Each round runs the C++ benchmark (which writes the dataset file that the
Python side then loads) and then times the Python call; the figures are the
medians over the rounds. The Python figure includes everything a Python host
pays per frame: argument conversion, the call with the GIL released, and the
result (points as one (N, 2) int32 array; lines and zones as PolylineSequence
objects, each frame's pixels copied into one buffer per sequence). With
--access the loop also makes every line's (M, 2) array, as a host that
draws each polyline from its own array does.
"""

import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# The C++ benchmark's record (EngineCallBench.cpp): yaw 0.3, pitch 0.02,
# roll -0.01 rad, latitude 47, longitude 8 degrees, 300 m, field of view
# 1.2863 rad, gimbal yaw 0.1 and pitch -1.2 rad, ground at 0 m.
RECORD = struct.pack("<hhhiiiH10xhhh8xh", 3000, 200, -100, 470000000, 80000000, 30000, 12863, 1000, -12000, 0, 0)
WIDTH, HEIGHT = 1920, 1080


def cpp_microseconds(program, shape, dataset, repetitions):
    environment = dict(os.environ, QVAR_BENCH_DATASET=dataset)
    output = subprocess.run(
        [program, f"--benchmark_filter=^BM_FrameProcess/{shape}/100000", "--benchmark_format=json",
         f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"],
        check=True, stdout=subprocess.PIPE, env=environment).stdout
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            assert entry["time_unit"] == "us", entry["time_unit"]
            return entry["real_time"]
    raise RuntimeError("no median in the benchmark's output")


def python_microseconds(engine, record, calls, repetitions, flat, access):
    """Median over the repetitions of the mean time per call, as Google
    Benchmark reports the C++ side. Each frame's arrays are dropped before the
    next call, as a host that draws one frame after the other does."""
    means = []
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(calls):
            accepted, overlay, _ = engine.frame_process(True, WIDTH, HEIGHT, record, flat=flat)
            if access:
                for line in overlay.lines:
                    pass
            del overlay
        means.append((time.perf_counter() - start) / calls)
    return statistics.median(means) * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="build folder with bench/qvar_bench and python/")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--shape", choices=("long", "short", "points"), default="long",
                        help="the dataset: lines of 1000 vertices, lines of 10, or point features")
    parser.add_argument("--flat", action="store_true",
                        help="lines and zones as one PolylinePixels each instead of a PolylineSequence")
    parser.add_argument("--access", action="store_true", help="make every line's array in each frame")
    parser.add_argument("--repetitions", type=int, default=5, help="repetitions per round, on either side")
    parser.add_argument("--calls", type=int, default=300, help="Python calls per repetition")
    arguments = parser.parse_args()

    sys.path.insert(0, os.path.join(arguments.build, "python"))
    import qv_ar_engine

    qv_ar_engine.set_diagnostics("silent")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    settings = os.path.join(source, "data", "sample", "camera.xml")
    program = os.path.join(arguments.build, "bench", "qvar_bench")
    record = qv_ar_engine.TelemetryRecord.from_bytes(RECORD)

    cpp, python = [], []
    with tempfile.TemporaryDirectory() as folder:
        dataset = os.path.join(folder, f"frame_process_{arguments.shape}_100000.geojson")
        for round_ in range(arguments.rounds):
            cpp.append(cpp_microseconds(program, arguments.shape, dataset, arguments.repetitions))
            engine = qv_ar_engine.create_2d_ar_engine(dataset, settings)
            engine.start(True)
            accepted, overlay, _ = engine.frame_process(True, WIDTH, HEIGHT, record)
            assert accepted and overlay is not None
            python.append(python_microseconds(engine, record, arguments.calls, arguments.repetitions,
                                              arguments.flat, arguments.access))
            engine.stop()
            del engine
            print(f"round {round_ + 1}: C++ {cpp[-1]:.1f} us, Python {python[-1]:.1f} us, "
                  f"ratio {python[-1] / cpp[-1]:.3f}", flush=True)
    cpp_median, python_median = statistics.median(cpp), statistics.median(python)
    print(f"median of {arguments.rounds} rounds: C++ {cpp_median:.1f} us, Python {python_median:.1f} us, "
          f"ratio {python_median / cpp_median:.3f} (target at most 1.2)")


if __name__ == "__main__":
    main()
