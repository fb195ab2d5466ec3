"""What became of a frame, as the 2D AR engine reports it: the frame result's
report (synchronous and asynchronous), the result callback's report and
last_frame; the engine's pose limits as the module's constants."""

import math
import threading
import unittest

import qv_ar_engine
import support

Status = qv_ar_engine.FrameStatus

# Enough frames of the same attitude for the engine's smoothing to settle on it.
SETTLE_FRAMES = 12


def steady_records(**changes):
    """SETTLE_FRAMES records of the sample's first row with `changes` applied."""
    row = dict(support.flight_rows()[0], **changes)
    return [qv_ar_engine.TelemetryRecord(**row)] * SETTLE_FRAMES


def pose_cases():
    # changes to the sample's first row, the status of the settled frame
    limit_roll = qv_ar_engine.ROLL_LIMIT_DEGREES
    return [
        ({}, Status.ACCEPTED),
        ({"roll_deg": 17.0}, Status.BANKED),
        ({"roll_deg": -(limit_roll + 0.5)}, Status.BANKED),
        ({"roll_deg": limit_roll - 0.5}, Status.ACCEPTED),
        # Banked, but the gimbal looks sideways: no refusal.
        ({"roll_deg": 17.0, "gimbal_yaw_deg": qv_ar_engine.GIMBAL_YAW_LIMIT_DEGREES + 1.0}, Status.ACCEPTED),
        # Looking at the horizon.
        ({"pitch_deg": 0.0, "gimbal_pitch_deg": 0.0}, Status.OFF_NADIR),
    ]


class FrameStatusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()

    def check_report(self, report, expected):
        self.assertIs(report.status, expected, report)
        if expected is Status.OFF_NADIR:
            self.assertGreaterEqual(report.off_nadir_angle, qv_ar_engine.OFF_NADIR_LIMIT_DEGREES)
        else:
            self.assertLess(report.off_nadir_angle, qv_ar_engine.OFF_NADIR_LIMIT_DEGREES)
        banked = (abs(report.roll) > qv_ar_engine.ROLL_LIMIT_DEGREES
                  and abs(report.gimbal_yaw) <= qv_ar_engine.GIMBAL_YAW_LIMIT_DEGREES)
        self.assertEqual(banked, expected is Status.BANKED, report)

    def test_synchronous_frames_report_the_pose_check(self):
        for changes, expected in pose_cases():
            with self.subTest(changes=changes):
                engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
                engine.start(True)
                for record in steady_records(**changes):
                    accepted, overlay, report = engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
                self.assertTrue(accepted)
                self.assertEqual(overlay is not None, expected is Status.ACCEPTED)
                self.check_report(report, expected)
                self.assertEqual(engine.last_frame(), report)
                engine.stop()

    def test_asynchronous_frames_and_the_callback_report_the_same(self):
        for changes, expected in pose_cases():
            with self.subTest(changes=changes):
                delivered = []
                engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
                engine.set_result_callback(
                    lambda data, points, lines, zones_a, zones_b, report: delivered.append(
                        (data, len(points) + len(lines) + len(zones_a) + len(zones_b), report,
                         engine.last_frame())))
                engine.start(False)
                returned = []
                for index, record in enumerate(steady_records(**changes)):
                    returned.append(engine.frame_process(False, support.WIDTH, support.HEIGHT, record, index))
                engine.stop()
                accepted, overlay, report = returned[-1]
                self.assertTrue(accepted)
                self.assertEqual(overlay is not None, expected is Status.ACCEPTED)
                self.check_report(report, expected)
                self.assertEqual([data for data, _, _, _ in delivered], list(range(SETTLE_FRAMES)))
                for (data, pixels, callback_report, seen), result in zip(delivered, returned):
                    # The callback and the waiting call report the same frame.
                    self.assertEqual(callback_report, result.report, data)
                    self.assertEqual(seen, callback_report, data)
                    if callback_report.status is not Status.ACCEPTED:
                        self.assertEqual(pixels, 0, data)
                    else:
                        self.assertGreater(pixels, 0, data)

    def test_pushed_frames_are_queued_and_their_fate_reaches_the_callback(self):
        done = threading.Event()
        delivered = []
        records = steady_records()[:3] + steady_records(roll_deg=17.0)[:3]

        def callback(data, points, lines, zones_a, zones_b, report):
            delivered.append(report.status)
            if data == len(records) - 1:
                done.set()

        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.set_result_callback(callback)
        engine.start(False)
        for index, record in enumerate(records):
            self.assertTrue(engine.push_frame(support.WIDTH, support.HEIGHT, record, index))
            self.assertIs(engine.last_frame().status, Status.QUEUED)
        self.assertTrue(done.wait(30))
        engine.stop()
        # Within the smoothing's warm-up each frame's own roll is checked.
        self.assertEqual(delivered, [Status.ACCEPTED] * 3 + [Status.BANKED] * 3)

    def test_refusals_carry_no_angles(self):
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        _, _, report = engine.frame_process(True, support.WIDTH, support.HEIGHT, steady_records()[0])
        self.assertIs(report.status, Status.NOT_STARTED)
        self.assertTrue(all(math.isnan(angle) for angle in report[1:]), report)

    def test_statuses_are_the_librarys(self):
        self.assertTrue(issubclass(Status, int))
        self.assertEqual([member.name for member in Status],
                         ["NO_FRAME", "ACCEPTED", "QUEUED", "NOT_STARTED", "WRONG_MODE", "QUEUE_FULL", "OFF_NADIR",
                          "BANKED", "CAMERA_BELOW_GROUND", "RELEASED_UNPROCESSED", "FAILED"])
        self.assertEqual([int(member) for member in Status], list(range(11)))


if __name__ == "__main__":
    unittest.main()
