"""What the Python tests share: the sample's paths, its telemetry as records,
and the overlay tool's reference run of the sample."""

import csv
import functools
import json
import os
import shutil
import subprocess
import unittest

import qv_ar_engine

SOURCE_DIR = os.environ.get("QVAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE_DIR = os.path.join(SOURCE_DIR, "data", "sample")
DATASET = os.path.join(SAMPLE_DIR, "sample.geojson")
SETTINGS = os.path.join(SAMPLE_DIR, "camera.xml")
FLIGHT = os.path.join(SAMPLE_DIR, "flight.csv")
WIDTH, HEIGHT = 1920, 1080

# The overlay tool's defaults, which the reference run uses too.
ZONE_WIDTH_A, ZONE_WIDTH_B = 12, 30
MARKER_HEIGHT_OFFSET = 80.0

TELEMETRY_COLUMNS = (
    "yaw_deg", "pitch_deg", "roll_deg", "latitude_deg", "longitude_deg", "altitude_m", "fov_deg",
    "gimbal_yaw_deg", "gimbal_pitch_deg", "gimbal_roll_deg", "ground_height_m",
)


def tmp_dir():
    path = os.environ.get("QVAR_TEST_TMP_DIR", "/tmp/qvar-python-tests")
    os.makedirs(path, exist_ok=True)
    return path


@functools.lru_cache(maxsize=None)
def flight_rows():
    """The sample flight's rows as dictionaries of floats, CSV comments skipped."""
    with open(FLIGHT, newline="") as file:
        lines = [line for line in file if line.strip() and not line.startswith("#")]
    return tuple({name: float(value) for name, value in row.items()} for row in csv.DictReader(lines))


def flight_records():
    """The sample flight as TelemetryRecords built from its degrees and metres."""
    return [qv_ar_engine.TelemetryRecord(**row) for row in flight_rows()]


@functools.lru_cache(maxsize=None)
def reference_inputs():
    """The overlay tool's records of the sample flight and its marker lists of
    the sample dataset (see OverlayReference.cpp); None when not built."""
    program = os.environ.get("QVAR_OVERLAY_REFERENCE")
    if not program:
        return None
    output = subprocess.run([program, DATASET, FLIGHT, str(MARKER_HEIGHT_OFFSET)], check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return json.loads(output)


_tool_runs = {}


def start_tool_runs():
    """Starts the overlay tool's runs over the whole sample flight, with the 2D
    AR engine and with the marker engine, side by side; False when the tool is
    not built."""
    tool = os.environ.get("QVAR_OVERLAY_TOOL")
    if not tool:
        return False
    for marker in (False, True):
        if marker in _tool_runs:
            continue
        name = "marker" if marker else "ar"
        out = os.path.join(tmp_dir(), "tool-run-" + name)
        results = os.path.join(tmp_dir(), f"tool-results-{name}.jsonl")
        shutil.rmtree(out, ignore_errors=True)
        if os.path.exists(results):
            os.remove(results)
        command = [tool, "--dataset", DATASET, "--settings", SETTINGS, "--telemetry", FLIGHT, "--out", out,
                   "--results", results, "--no-progress"]
        if marker:
            command += ["--marker", "--marker-height-offset", str(MARKER_HEIGHT_OFFSET)]
        else:
            command += ["--zone-a", str(ZONE_WIDTH_A), "--zone-b", str(ZONE_WIDTH_B)]
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _tool_runs[marker] = (process, out, results, None)
    return True


def tool_results(marker):
    """The results file of the tool's run (see start_tool_runs), one dictionary
    per frame; None when the tool is not built."""
    if not start_tool_runs():
        return None
    process, out, results, frames = _tool_runs[marker]
    if frames is None:
        if process.wait() != 0:
            raise RuntimeError(f"{process.args} ended with status {process.returncode}")
        with open(results) as file:
            frames = [json.loads(line) for line in file]
        shutil.rmtree(out, ignore_errors=True)
        _tool_runs[marker] = (process, out, results, frames)
    return frames


def require(value, what):
    if value is None:
        raise unittest.SkipTest(what + " is not built")
    return value


def quiet():
    """Drops the library's diagnostic lines for the tests that do not look at them."""
    qv_ar_engine.set_diagnostics("silent")
