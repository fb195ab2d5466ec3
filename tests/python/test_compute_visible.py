"""compute_visible: the features of a frame that lie in view, with their
positions in frame_process's collections and frame_process's own pixels."""

import unittest

import numpy as np

import qv_ar_engine
import support

Status = qv_ar_engine.FrameStatus


def in_frame(pixels):
    pixels = np.asarray(pixels).reshape(-1, 2)
    return bool(np.any((pixels[:, 0] >= 0) & (pixels[:, 0] < support.WIDTH)
                       & (pixels[:, 1] >= 0) & (pixels[:, 1] < support.HEIGHT)))


class ComputeVisibleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()

    def engines(self, width_a=12, width_b=300):
        # Two engines fed the same frames: their telemetry smoothing agrees.
        pair = []
        for _ in range(2):
            engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
            engine.set_zone_widths(width_a, width_b)
            engine.start(True)
            pair.append(engine)
        return pair

    def test_features_in_view_carry_frame_process_pixels_and_positions(self):
        visible_engine, whole_engine = self.engines()
        compared = 0
        left_out = 0
        for record in support.flight_records()[:60:3]:
            result = visible_engine.compute_visible(support.WIDTH, support.HEIGHT, record)
            whole = whole_engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
            self.assertTrue(result.accepted)
            self.assertIs(result.report.status, whole.report.status)
            self.assertEqual(result.report.roll, whole.report.roll)
            if whole.overlay is None:
                self.assertIsNone(result.overlay)
                continue
            visible = result.overlay
            self.assertIsInstance(visible, qv_ar_engine.VisibleOverlay)
            self.assertEqual(visible.point_indices.dtype, np.int64)
            self.assertTrue(np.all(np.diff(visible.line_indices) > 0))
            self.assertEqual(len(visible.lines), len(visible.line_indices))
            self.assertEqual(len(visible.points), len(visible.point_indices))
            # Exactly frame_process's pixels at the given positions.
            for index, pixels in zip(visible.line_indices, visible.lines):
                np.testing.assert_array_equal(pixels, whole.overlay.lines[int(index)])
            for index, pixel in zip(visible.point_indices, visible.points):
                np.testing.assert_array_equal(pixel, whole.overlay.points[int(index)])
            # Every line that shows in the frame is among them.
            shown = {k for k, pixels in enumerate(whole.overlay.lines) if in_frame(pixels)}
            self.assertLessEqual(shown, set(int(k) for k in visible.line_indices))
            left_out += len(whole.overlay.lines) - len(visible.lines)
            # Zone rings: those that show are among the ones returned.
            rings_a = [tuple(map(tuple, ring)) for ring in visible.zones_a]
            self.assertEqual(len(rings_a), len(visible.zone_lines_a))
            for ring in whole.overlay.zones_a:
                if in_frame(ring):
                    self.assertIn(tuple(map(tuple, ring)), rings_a)
            compared += 1
        self.assertGreater(compared, 10)
        self.assertGreater(left_out, 0, "the view leaves nothing out: the test shows nothing")

    def test_refusals_are_told_as_for_frame_process(self):
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        record = support.flight_records()[0]
        accepted, overlay, report = engine.compute_visible(support.WIDTH, support.HEIGHT, record)
        self.assertFalse(accepted)
        self.assertIsNone(overlay)
        self.assertIs(report.status, Status.NOT_STARTED)
        engine.start(False)
        accepted, overlay, report = engine.compute_visible(support.WIDTH, support.HEIGHT, record)
        self.assertFalse(accepted)
        self.assertIs(report.status, Status.WRONG_MODE)
        engine.stop()

    def test_banked_frame_has_no_overlay(self):
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.start(True)
        row = dict(support.flight_rows()[0], roll_deg=17.0)
        record = qv_ar_engine.TelemetryRecord(**row)
        for _ in range(12):
            result = engine.compute_visible(support.WIDTH, support.HEIGHT, record)
        self.assertTrue(result.accepted)
        self.assertIsNone(result.overlay)
        self.assertIs(result.report.status, Status.BANKED)
        self.assertIs(engine.last_frame().status, Status.BANKED)


if __name__ == "__main__":
    unittest.main()
