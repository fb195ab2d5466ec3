"""The ground footprint and the dataset's vertices through the module."""

import math
import unittest

import numpy as np

import qv_ar_engine
import support


class FootprintTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()

    def test_sample_frame_footprint_surrounds_its_centre(self):
        calculator = qv_ar_engine.FootprintCalculator(support.SETTINGS)
        self.assertFalse(calculator.hasElevationModel())
        record = support.flight_records()[0]
        footprint = calculator.footprint(support.WIDTH, support.HEIGHT, record)
        outline = footprint.outline
        self.assertEqual(outline.dtype, np.float64)
        self.assertEqual(outline.shape[1], 3)
        self.assertEqual(outline.shape[0], 4 * qv_ar_engine.FootprintCalculator.kRaysPerEdge + 1)
        self.assertEqual(outline[0].tolist(), outline[-1].tolist())
        self.assertEqual(footprint.outcomes.shape, (len(outline),))
        self.assertTrue((footprint.outcomes == qv_ar_engine.RAY_GROUND).all())
        self.assertEqual(footprint.clipped.dtype, np.bool_)
        self.assertEqual(footprint.centreOutcome, qv_ar_engine.RAY_GROUND)
        # The centre lies inside the outline's bounds, near the marker engine's
        # ground point of the image centre (the same plane and camera).
        centre = footprint.centre
        self.assertTrue(outline[:, 0].min() < centre[0] < outline[:, 0].max())
        self.assertTrue(outline[:, 1].min() < centre[1] < outline[:, 1].max())
        located = qv_ar_engine.createMarkerEngine(support.SETTINGS).locatePixel(
            support.WIDTH, support.HEIGHT, record, (support.WIDTH // 2, support.HEIGHT // 2))
        self.assertAlmostEqual(centre[0], located[0], delta=1e-4)
        self.assertAlmostEqual(centre[1], located[1], delta=1e-4)

    def test_sky_gives_an_empty_footprint(self):
        calculator = qv_ar_engine.FootprintCalculator(support.SETTINGS)
        record = qv_ar_engine.TelemetryRecord(latitude_deg=47.0, longitude_deg=8.0, altitude_m=300.0,
                                              fov_deg=73.7, gimbal_pitch_deg=30.0)
        footprint = calculator.footprint(support.WIDTH, support.HEIGHT, record)
        self.assertEqual(footprint.outline.shape, (0, 3))
        self.assertTrue(all(math.isnan(value) for value in footprint.centre.tolist()))
        self.assertNotEqual(footprint.centreOutcome, qv_ar_engine.RAY_GROUND)

    def test_dataset_vertices_are_the_tools_marker_lists(self):
        lists = support.require(support.reference_inputs(), "the reference program")["markerLists"]
        vertices = qv_ar_engine.readDatasetVertices(support.DATASET, support.MARKER_HEIGHT_OFFSET)
        self.assertEqual(vertices.points.tolist(), [list(v) for v in lists["points"]])
        self.assertEqual([line.tolist() for line in vertices.lineStrings], lists["linesA"])
        self.assertEqual([ring.tolist() for ring in vertices.rings], lists["linesB"])

    def test_files_that_cannot_be_read(self):
        with self.assertRaises(ValueError) as raised:
            qv_ar_engine.FootprintCalculator(support.DATASET + ".missing")
        self.assertTrue(str(raised.exception).startswith("ERROR "))
        with self.assertRaises(ValueError):
            qv_ar_engine.readDatasetVertices(support.DATASET + ".missing")


if __name__ == "__main__":
    unittest.main()
