"""What the Python tests share: the sample's paths, its telemetry as records,
and the overlay tool's reference run of the sample."""

import csv
import functools
import json
import os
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
def reference_run():
    """The overlay tool's engine drivers run over the whole sample flight (see
    OverlayReference.cpp), parsed from JSON; None when the program is not built."""
    program = os.environ.get("QVAR_OVERLAY_REFERENCE")
    if not program:
        return None
    output = subprocess.run(
        [program, DATASET, SETTINGS, FLIGHT, str(ZONE_WIDTH_A), str(ZONE_WIDTH_B), str(MARKER_HEIGHT_OFFSET)],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return json.loads(output)


def require_reference(test):
    run = reference_run()
    if run is None:
        raise unittest.SkipTest("the overlay tool's reference program is not built")
    return run


def quiet():
    """Drops the library's diagnostic lines for the tests that do not look at them."""
    qv_ar_engine.setDiagnostics("silent")
