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


@functools.lru_cache(maxsize=None)
def tool_results(marker):
    """The results file of the overlay tool's run over the whole sample flight
    (2D AR engine, or the marker engine), one dictionary per frame; None when
    the tool is not built."""
    tool = os.environ.get("QVAR_OVERLAY_TOOL")
    if not tool:
        return None
    out = os.path.join(tmp_dir(), "tool-run-marker" if marker else "tool-run-ar")
    shutil.rmtree(out, ignore_errors=True)
    results = os.path.join(tmp_dir(), "tool-results-marker.jsonl" if marker else "tool-results-ar.jsonl")
    if os.path.exists(results):
        os.remove(results)
    command = [tool, "--dataset", DATASET, "--settings", SETTINGS, "--telemetry", FLIGHT, "--out", out,
               "--results", results, "--no-progress", "--zone-a", str(ZONE_WIDTH_A), "--zone-b", str(ZONE_WIDTH_B)]
    if marker:
        command = command[:-4] + ["--marker", "--marker-height-offset", str(MARKER_HEIGHT_OFFSET)]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(results) as file:
        frames = [json.loads(line) for line in file]
    shutil.rmtree(out, ignore_errors=True)
    return frames


def require(value, what):
    if value is None:
        raise unittest.SkipTest(what + " is not built")
    return value


def quiet():
    """Drops the library's diagnostic lines for the tests that do not look at them."""
    qv_ar_engine.setDiagnostics("silent")
