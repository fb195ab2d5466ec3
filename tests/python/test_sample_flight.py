"""The sample flight through the module gives the overlay tool's results, bit
for bit: the same telemetry records, the same pixels from both engines and
the same ground positions."""

import math
import unittest

import numpy as np

import qv_ar_engine
import support


def pixel_list(array):
    assert array.dtype == np.int32 and array.ndim == 2 and array.shape[1] == 2, (array.dtype, array.shape)
    return array.tolist()


def polyline_lists(arrays):
    return [pixel_list(array) for array in arrays]


def same_number(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


class SampleFlightTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.reference = support.require_reference(cls)
        cls.records = support.flight_records()

    def assertSamePosition(self, actual, expected, what):
        self.assertEqual(actual.shape, (3,), what)
        self.assertEqual(actual.dtype, np.float64, what)
        for a, b in zip(actual.tolist(), expected):
            self.assertTrue(same_number(a, b), f"{what}: {actual.tolist()} != {expected}")

    def test_records_from_degrees_and_metres_are_the_tools_records(self):
        expected = self.reference["records"]
        self.assertEqual(len(self.records), len(expected))
        for index, (record, hex_bytes) in enumerate(zip(self.records, expected)):
            self.assertEqual(record.to_bytes().hex(), hex_bytes, f"frame {index}")

    def test_2d_ar_engine_gives_the_tools_pixels_and_ground_positions(self):
        engine = qv_ar_engine.create2dArEngine(support.DATASET, support.SETTINGS)
        self.assertTrue(engine.setZoneWidths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B))
        self.assertTrue(engine.start(True))
        centre = np.array([[support.WIDTH // 2, support.HEIGHT // 2, 0, 0]])
        refused = 0
        for index, (record, expected) in enumerate(zip(self.records, self.reference["frames"])):
            with self.subTest(frame=index):
                accepted, overlay = engine.frameProcess(True, support.WIDTH, support.HEIGHT, record)
                self.assertTrue(accepted)
                self.assertEqual(overlay is None, expected["refused"])
                if overlay is not None:
                    self.assertEqual(pixel_list(overlay.points), expected["points"])
                    self.assertEqual(polyline_lists(overlay.lines), expected["lines"])
                    self.assertEqual(polyline_lists(overlay.zonesA), expected["zonesA"])
                    self.assertEqual(polyline_lists(overlay.zonesB), expected["zonesB"])
                else:
                    refused += 1
                located = engine.locateTargets(centre, support.WIDTH, support.HEIGHT, record)
                self.assertEqual(located.positions.shape, (1, 3))
                self.assertSamePosition(located.positions[0], expected["centre"], "centre")
        self.assertTrue(engine.stop())
        # The flight's gust makes the pose check refuse some frames and pass the rest.
        self.assertGreater(refused, 0)
        self.assertLess(refused, len(self.records))

    def test_marker_engine_gives_the_tools_pixels_and_ground_positions(self):
        lists = self.reference["markerLists"]
        points = np.array(lists["points"], dtype=np.float64).reshape(-1, 3)
        lines_a = [np.array(line, dtype=np.float64).reshape(-1, 3) for line in lists["linesA"]]
        lines_b = [np.array(line, dtype=np.float64).reshape(-1, 3) for line in lists["linesB"]]
        engine = qv_ar_engine.createMarkerEngine(support.SETTINGS)
        locator = qv_ar_engine.createMarkerEngine(support.SETTINGS)
        centre = (support.WIDTH // 2, support.HEIGHT // 2)
        for index, (record, expected) in enumerate(zip(self.records, self.reference["frames"])):
            with self.subTest(frame=index):
                pixels = engine.computeMarkers(support.WIDTH, support.HEIGHT, record, points, lines_a, lines_b)
                self.assertEqual(pixel_list(pixels.points), expected["markerPoints"])
                self.assertEqual(polyline_lists(pixels.linesA), expected["markerLinesA"])
                self.assertEqual(polyline_lists(pixels.linesB), expected["markerLinesB"])
                position = locator.locatePixel(support.WIDTH, support.HEIGHT, record, centre)
                self.assertSamePosition(position, expected["markerCentre"], "centre")


if __name__ == "__main__":
    unittest.main()
