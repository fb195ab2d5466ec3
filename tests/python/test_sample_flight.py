"""The sample flight through the module gives what the overlay tool's run of
it gives, bit for bit: the tool's telemetry records, and the pixels and ground
positions of its results file from both engines."""

import math
import unittest

import numpy as np

import qv_ar_engine
import support

INVALID = np.iinfo(np.int32).min  # a pixel coordinate without a value; null in the results file


def pixel_list(array):
    """An (N, 2) int32 array in the results file's form."""
    assert array.dtype == np.int32 and array.ndim == 2 and array.shape[1] == 2, (array.dtype, array.shape)
    return [None if INVALID in pixel else pixel for pixel in array.tolist()]


def polyline_lists(arrays):
    return [pixel_list(array) for array in arrays]


def ground_point(position):
    """A (3,) float64 position in the results file's form."""
    values = position.tolist()
    if not all(math.isfinite(value) for value in values):
        return None
    return {"longitude_deg": values[0], "latitude_deg": values[1], "height_m": values[2]}


class SampleFlightTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        support.start_tool_runs()
        cls.records = support.flight_records()

    def test_records_from_degrees_and_metres_are_the_tools_records(self):
        expected = support.require(support.reference_inputs(), "the reference program")["records"]
        self.assertEqual(len(self.records), len(expected))
        for index, (record, hex_bytes) in enumerate(zip(self.records, expected)):
            self.assertEqual(record.to_bytes().hex(), hex_bytes, f"frame {index + 1}")

    def test_2d_ar_engine_gives_the_tools_results(self):
        expected_frames = support.require(support.tool_results(marker=False), "the overlay tool")
        self.assertEqual(len(expected_frames), len(self.records))
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        self.assertTrue(engine.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B))
        self.assertTrue(engine.start(True))
        flat_engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        flat_engine.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
        flat_engine.start(True)
        # The tool's image centre: the footprint's, where the camera's optical
        # axis meets the ground, from a calculator that sees every record once.
        footprints = qv_ar_engine.FootprintCalculator(support.SETTINGS)
        refused = 0
        for record, expected in zip(self.records, expected_frames):
            with self.subTest(frame=expected["frame"]):
                accepted, overlay, report = engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
                self.assertTrue(accepted)
                self.assertEqual(overlay is None, expected["status"] == "refused")
                self.assertEqual(report.status is qv_ar_engine.FrameStatus.ACCEPTED, overlay is not None, report)
                if overlay is None:
                    # The report names the check that failed, and its angles show it.
                    if report.status is qv_ar_engine.FrameStatus.OFF_NADIR:
                        self.assertGreaterEqual(report.off_nadir_angle, qv_ar_engine.OFF_NADIR_LIMIT_DEGREES)
                    else:
                        self.assertIs(report.status, qv_ar_engine.FrameStatus.BANKED, report)
                        self.assertLess(report.off_nadir_angle, qv_ar_engine.OFF_NADIR_LIMIT_DEGREES)
                        self.assertGreater(abs(report.roll), qv_ar_engine.ROLL_LIMIT_DEGREES)
                        self.assertLessEqual(abs(report.gimbal_yaw), qv_ar_engine.GIMBAL_YAW_LIMIT_DEGREES)
                    flat_result = flat_engine.frame_process(True, support.WIDTH, support.HEIGHT, record, flat=True)
                    self.assertEqual(flat_result[:2], (True, None))
                    self.assertEqual(flat_result.report, report)
                if overlay is not None:
                    self.assertEqual(pixel_list(overlay.points), expected["points"])
                    self.assertEqual(polyline_lists(overlay.lines), expected["lines"])
                    self.assertEqual(polyline_lists(overlay.zones_a), expected["zones_a"])
                    self.assertEqual(polyline_lists(overlay.zones_b), expected["zones_b"])
                    # The flat form, from a second engine fed the same frames,
                    # holds the same polylines in one array.
                    _, flat, _ = flat_engine.frame_process(True, support.WIDTH, support.HEIGHT, record, flat=True)
                    for name in ("lines", "zones_a", "zones_b"):
                        pieces = getattr(flat, name)
                        self.assertEqual(pieces.offsets.dtype, np.int64)
                        split = np.split(pieces.pixels, pieces.offsets[1:-1])
                        self.assertEqual(polyline_lists(split), polyline_lists(getattr(overlay, name)), name)
                        self.assertEqual(len(pieces.offsets), len(getattr(overlay, name)) + 1, name)
                    self.assertEqual(flat.points.tolist(), overlay.points.tolist())
                else:
                    refused += 1
                footprint = footprints.footprint(support.WIDTH, support.HEIGHT, record)
                self.assertEqual(ground_point(footprint.centre), expected["centre"])
        self.assertTrue(engine.stop())
        # The flight's gust makes the pose check refuse some frames and pass the rest.
        self.assertGreater(refused, 0)
        self.assertLess(refused, len(self.records))

    def test_marker_engine_gives_the_tools_results(self):
        expected_frames = support.require(support.tool_results(marker=True), "the overlay tool")
        lists = support.require(support.reference_inputs(), "the reference program")["markerLists"]
        points = np.array(lists["points"], dtype=np.float64).reshape(-1, 3)
        lines_a = [np.array(line, dtype=np.float64).reshape(-1, 3) for line in lists["linesA"]]
        lines_b = [np.array(line, dtype=np.float64).reshape(-1, 3) for line in lists["linesB"]]
        # The tool's image centre is the footprint's, whichever the engine.
        engine = qv_ar_engine.create_marker_engine(support.SETTINGS)
        footprints = qv_ar_engine.FootprintCalculator(support.SETTINGS)
        self.assertEqual(len(expected_frames), len(self.records))
        for record, expected in zip(self.records, expected_frames):
            with self.subTest(frame=expected["frame"]):
                pixels = engine.compute_markers(support.WIDTH, support.HEIGHT, record, points, lines_a, lines_b)
                self.assertEqual(pixel_list(pixels.points), expected["points"])
                self.assertEqual(polyline_lists(pixels.lines_a), expected["lines_a"])
                self.assertEqual(polyline_lists(pixels.lines_b), expected["lines_b"])
                footprint = footprints.footprint(support.WIDTH, support.HEIGHT, record)
                self.assertEqual(ground_point(footprint.centre), expected["centre"])


if __name__ == "__main__":
    unittest.main()
