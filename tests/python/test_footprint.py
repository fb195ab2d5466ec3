"""The ground footprint and the dataset's vertices through the module."""

import enum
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
        self.assertFalse(calculator.has_elevation_model())
        record = support.flight_records()[0]
        footprint = calculator.footprint(support.WIDTH, support.HEIGHT, record)
        outline = footprint.outline
        self.assertEqual(outline.dtype, np.float64)
        self.assertEqual(outline.shape[1], 3)
        self.assertEqual(outline.shape[0], 4 * qv_ar_engine.FootprintCalculator.RAYS_PER_EDGE + 1)
        self.assertEqual(outline[0].tolist(), outline[-1].tolist())
        self.assertEqual(footprint.outcomes.shape, (len(outline),))
        self.assertTrue((footprint.outcomes == qv_ar_engine.RAY_GROUND).all())
        self.assertEqual(footprint.clipped.dtype, np.bool_)
        self.assertIs(footprint.centre_outcome, qv_ar_engine.RayOutcome.GROUND)
        # The centre lies inside the outline's bounds, near the marker engine's
        # ground point of the image centre (the same plane and camera).
        centre = footprint.centre
        self.assertTrue(outline[:, 0].min() < centre[0] < outline[:, 0].max())
        self.assertTrue(outline[:, 1].min() < centre[1] < outline[:, 1].max())
        located = qv_ar_engine.create_marker_engine(support.SETTINGS).locate_pixel(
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
        self.assertIs(footprint.centre_outcome, qv_ar_engine.RayOutcome.NEVER_DESCENDS)
        # The optical axis still meets the frame where it always does.
        centre = calculator.footprint(support.WIDTH, support.HEIGHT, support.flight_records()[0]).centre_pixel
        self.assertEqual(footprint.centre_pixel.tolist(), centre.tolist())

    def test_centre_pixel_is_the_image_position_of_the_centre(self):
        calculator = qv_ar_engine.FootprintCalculator(support.SETTINGS)
        marker = qv_ar_engine.create_marker_engine(support.SETTINGS)
        for size in ((support.WIDTH, support.HEIGHT), (1280, 720)):
            with self.subTest(size=size):
                record = support.flight_records()[0]
                footprint = calculator.footprint(*size, record)
                pixel = footprint.centre_pixel
                self.assertEqual(pixel.shape, (2,))
                self.assertEqual(pixel.dtype, np.float64)
                # The optical axis lies within a pixel of the frame's middle.
                self.assertLess(abs(pixel[0] - size[0] / 2), 1.0)
                self.assertLess(abs(pixel[1] - size[1] / 2), 1.0)
                # The marker engine projects the centre's ground point back
                # onto that pixel.
                projected = marker.compute_markers(*size, record, footprint.centre.reshape(1, 3), [], []).points
                self.assertLessEqual(np.abs(projected[0] - pixel).max(), 1.0)

    def test_ray_outcomes_are_an_int_enum_with_module_constants(self):
        outcomes = qv_ar_engine.RayOutcome
        self.assertTrue(issubclass(outcomes, enum.IntEnum))
        self.assertEqual([(member.name, int(member)) for member in outcomes],
                         [("GROUND", 0), ("NEVER_DESCENDS", 1), ("LEAVES_MODEL", 2), ("NO_DATA", 3),
                          ("CAMERA_BELOW_GROUND", 4)])
        for member in outcomes:
            self.assertIs(getattr(qv_ar_engine, "RAY_" + member.name), member)

    def test_dataset_vertices_are_the_tools_marker_lists(self):
        lists = support.require(support.reference_inputs(), "the reference program")["markerLists"]
        vertices = qv_ar_engine.read_dataset_vertices(support.DATASET, support.MARKER_HEIGHT_OFFSET)
        self.assertEqual(vertices.points.tolist(), [list(v) for v in lists["points"]])
        self.assertEqual([line.tolist() for line in vertices.line_strings], lists["linesA"])
        self.assertEqual([ring.tolist() for ring in vertices.rings], lists["linesB"])

    def test_files_that_cannot_be_read(self):
        missing = support.DATASET + ".missing"
        for create in (lambda: qv_ar_engine.FootprintCalculator(missing),
                       lambda: qv_ar_engine.read_dataset_vertices(missing),
                       lambda: qv_ar_engine.read_dataset_vertices(support.DATASET, settings_path=missing)):
            with self.subTest(), self.assertRaises(FileNotFoundError) as raised:
                create()
            self.assertEqual(raised.exception.filename, missing)
            self.assertNotIn("ERROR ", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
