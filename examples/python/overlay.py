#!/usr/bin/env python3
"""Draws the 2D AR engine's overlay of one frame of the sample flight with
NumPy and writes it as a PNG (through OpenCV's Python module).

    PYTHONPATH=build/python /usr/bin/python3 examples/python/overlay.py [--frame 72] [--out frame-72.png]

Cyan: the dataset's lines and rings; amber and magenta: the outlines of zones
A and B; red: point features. Earlier frames pass through the engine as well,
so that its smoothing of the attitude is the same as in the overlay tool.
"""

import argparse
import csv
import os
import sys

import numpy as np

import qv_ar_engine

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "sample")
WIDTH, HEIGHT = 1920, 1080  # the sample camera's frame size (pixels)
COLOURS = {"lines": (255, 255, 0), "zones_a": (0, 191, 255), "zones_b": (255, 0, 255), "points": (0, 0, 255)}


def read_flight(path):
    """The CSV's rows as TelemetryRecords (columns in degrees and metres)."""
    with open(path, newline="") as file:
        rows = [line for line in file if line.strip() and not line.startswith("#")]
    return [qv_ar_engine.TelemetryRecord(**{k: float(v) for k, v in row.items()}) for row in csv.DictReader(rows)]


def draw_segment(image, start, end, colour):
    """A one-pixel line from start to end (column, row), clipped to the image."""
    steps = int(max(abs(end[0] - start[0]), abs(end[1] - start[1]), 1))
    t = np.linspace(0.0, 1.0, steps + 1)
    columns = np.rint(start[0] + (end[0] - start[0]) * t).astype(np.int64)
    rows = np.rint(start[1] + (end[1] - start[1]) * t).astype(np.int64)
    inside = (columns >= 0) & (columns < image.shape[1]) & (rows >= 0) & (rows < image.shape[0])
    image[rows[inside], columns[inside]] = colour


def draw_polyline(image, pixels, colour):
    # -2147483648 marks a coordinate without a value: such vertices are skipped.
    valid = pixels[(pixels != np.iinfo(np.int32).min).all(axis=1)].astype(np.int64)
    for start, end in zip(valid[:-1], valid[1:]):
        # Segments far outside the frame are not drawn (a vertex behind the camera).
        if np.abs(end - start).max() < 20 * WIDTH:
            draw_segment(image, start, end, colour)


def draw_overlay(overlay):
    image = np.full((HEIGHT, WIDTH, 3), 40, dtype=np.uint8)
    for name in ("zones_b", "zones_a", "lines"):
        for polyline in getattr(overlay, name):
            draw_polyline(image, polyline, COLOURS[name])
    for column, row in overlay.points:
        image[max(row - 3, 0):max(row + 4, 0), max(column - 3, 0):max(column + 4, 0)] = COLOURS["points"]
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frame", type=int, default=72,
                        help="frame of the flight, from 1 as in the overlay tool's frame_NNNN.png (default 72)")
    parser.add_argument("--out", default="frame-72.png", help="PNG to write")
    parser.add_argument("--sample", default=SAMPLE, help="folder of the sample")
    arguments = parser.parse_args()

    import cv2  # only the writing of the PNG needs OpenCV

    qv_ar_engine.set_diagnostics("silent")
    records = read_flight(os.path.join(arguments.sample, "flight.csv"))
    if not 1 <= arguments.frame <= len(records):
        parser.error(f"the flight has frames 1 to {len(records)}")
    # Leaving the block stops the engine.
    with qv_ar_engine.create_2d_ar_engine(os.path.join(arguments.sample, "sample.geojson"),
                                          os.path.join(arguments.sample, "camera.xml")) as engine:
        engine.set_zone_widths(width_a=12, width_b=30)
        engine.start(True)
        for record in records[:arguments.frame]:
            accepted, overlay, report = engine.frame_process(True, WIDTH, HEIGHT, record)
    if not accepted or overlay is None:
        print(f"frame {arguments.frame}: refused ({report.status.name.lower().replace('_', ' ')}: "
              f"off-nadir {report.off_nadir_angle:.1f}, roll {report.roll:.1f}, "
              f"gimbal yaw {report.gimbal_yaw:.1f} degrees)", file=sys.stderr)
        return 1
    if not cv2.imwrite(arguments.out, draw_overlay(overlay)):
        print(f"cannot write {arguments.out}", file=sys.stderr)
        return 1
    print(f"frame {arguments.frame}: {len(overlay.lines)} lines, {len(overlay.points)} points -> {arguments.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
