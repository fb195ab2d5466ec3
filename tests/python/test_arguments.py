"""Bad arguments raise clear Python exceptions; the library's errors map to
Python's."""

import errno
import math
import pathlib
import pickle
import unittest

import numpy as np

import qv_ar_engine
import support

W, H = support.WIDTH, support.HEIGHT


class TelemetryRecordTest(unittest.TestCase):
    def test_values_are_rounded_to_the_records_steps(self):
        record = qv_ar_engine.TelemetryRecord(
            yaw_deg=90.0, latitude_deg=47.26538784, longitude_deg=-11.39614485, altitude_m=378.785,
            fov_deg=73.7, ground_height_m=412.6, gimbal_pitch_deg=-0.00286)
        # Raw integers: radians x 1e4, degrees x 1e7, centimetres, metres.
        self.assertEqual(record.raw_yaw, round(np.deg2rad(90.0) * 1e4))
        self.assertEqual(record.raw_latitude, 472653878)
        self.assertEqual(record.raw_longitude, -113961449)  # halves away from zero
        self.assertEqual(record.raw_altitude, 37879)
        self.assertEqual(record.raw_ground_height, 413)
        self.assertEqual(record.raw_gimbal_pitch, -0)
        self.assertAlmostEqual(record.fov_deg, 73.7, delta=0.5e-4 * 57.3)
        self.assertEqual(record.latitude_deg, 472653878 * 1e-7)

    def test_properties_are_the_librarys_decoding(self):
        radians_to_degrees = 57.29577951308232
        order = [("yaw_deg", True), ("pitch_deg", True), ("roll_deg", True), ("latitude_deg", False),
                 ("longitude_deg", False), ("altitude_m", False), ("gimbal_yaw_deg", True),
                 ("gimbal_pitch_deg", True), ("gimbal_roll_deg", True), ("fov_deg", True),
                 ("ground_height_m", False)]
        for data in (bytes(range(46)), bytes(range(200, 246)), support.flight_records()[70].to_bytes()):
            record = qv_ar_engine.TelemetryRecord.from_bytes(data)
            decoded = record.decode()
            self.assertEqual(decoded.shape, (11,))
            for index, (name, angle) in enumerate(order):
                with self.subTest(field=name):
                    library = decoded[index] * radians_to_degrees if angle else decoded[index]
                    self.assertEqual(getattr(record, name), library)

    def test_bytes_round_trip_and_layout(self):
        data = bytes(range(46))
        record = qv_ar_engine.TelemetryRecord.from_bytes(data)
        self.assertEqual(bytes(record), data)
        self.assertEqual(record.to_bytes(), data)
        self.assertEqual(record.raw_latitude, int.from_bytes(data[6:10], "little", signed=True))
        self.assertEqual(record.raw_fov, int.from_bytes(data[18:20], "little"))
        self.assertEqual(record.raw_ground_height, int.from_bytes(data[44:46], "little", signed=True))
        self.assertEqual(pickle.loads(pickle.dumps(record)), record)
        self.assertNotEqual(record, qv_ar_engine.TelemetryRecord.from_bytes(bytes(46)))
        self.assertNotEqual(record, data)
        self.assertEqual(len({record, qv_ar_engine.TelemetryRecord.from_bytes(data)}), 1)
        built = qv_ar_engine.TelemetryRecord(latitude_deg=1.0, altitude_m=-1.5, fov_deg=0.0)
        self.assertEqual(built.to_bytes()[6:10], bytes([0x80, 0x96, 0x98, 0x00]))
        self.assertEqual(built.to_bytes()[14:18], (-150).to_bytes(4, "little", signed=True))

    def test_values_the_record_cannot_hold_are_refused_naming_the_field(self):
        cases = [
            ("yaw_deg", 190.0), ("pitch_deg", -190.0), ("fov_deg", -0.01), ("fov_deg", 376.0),
            ("latitude_deg", 215.0), ("longitude_deg", -215.0), ("altitude_m", 3e7),
            ("ground_height_m", 40000.0), ("gimbal_roll_deg", float("nan")), ("gimbal_yaw_deg", float("inf")),
        ]
        for field, value in cases:
            with self.subTest(field=field, value=value):
                with self.assertRaises(ValueError) as raised:
                    qv_ar_engine.TelemetryRecord(**{field: value})
                self.assertTrue(str(raised.exception).startswith(field + " = "), str(raised.exception))

    def test_wrong_kinds_of_arguments(self):
        with self.assertRaises(TypeError):
            qv_ar_engine.TelemetryRecord(yaw_deg="north")
        with self.assertRaises(TypeError):
            qv_ar_engine.TelemetryRecord(heading_deg=3.0)
        with self.assertRaises(TypeError):
            qv_ar_engine.TelemetryRecord(3.0)
        for length in (0, 45, 47):
            with self.subTest(length=length), self.assertRaises(ValueError) as raised:
                qv_ar_engine.TelemetryRecord.from_bytes(bytes(length))
            self.assertIn("46 bytes", str(raised.exception))


class EngineArgumentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.record = support.flight_records()[0]
        cls.marker = qv_ar_engine.create_marker_engine(support.SETTINGS)
        cls.ar = qv_ar_engine.create_2d_ar_engine(pathlib.Path(support.DATASET), pathlib.Path(support.SETTINGS))

    def test_marker_arrays_of_another_dtype_or_shape(self):
        good = np.zeros((2, 3))
        cases = [
            ("points", np.zeros((2, 3), dtype=np.float32), [], [], TypeError, "float64"),
            ("points", np.zeros((2, 3), dtype=np.int64), [], [], TypeError, "float64"),
            ("points", np.zeros((2, 2)), [], [], ValueError, "(N, 3)"),
            ("points", np.zeros(3), [], [], ValueError, "(N, 3)"),
            ("lines_a", good, np.zeros((4, 3)), [], TypeError, "sequence"),
            ("lines_a[1]", good, [np.zeros((2, 3)), np.zeros((2, 4))], [], ValueError, "(N, 3)"),
            ("lines_b[0]", good, [], [np.zeros((2, 3), dtype=np.float16)], TypeError, "float64"),
        ]
        for name, points, lines_a, lines_b, error, text in cases:
            for call in (self.marker.compute_markers, self.marker.input_data):
                with self.subTest(argument=name, call=call.__name__):
                    with self.assertRaises(error) as raised:
                        call(W, H, self.record, points, lines_a, lines_b)
                    self.assertTrue(str(raised.exception).startswith(name + " "), str(raised.exception))
                    self.assertIn(text, str(raised.exception))

    def test_markers_from_lists_and_non_contiguous_arrays(self):
        markers = np.array([[11.3935, 47.2683, 80.0], [11.3940, 47.2690, 95.0]])
        expected = self.marker.compute_markers(W, H, self.record, markers, [markers], [])
        wide = np.zeros((2, 6))
        wide[:, ::2] = markers
        for points in (markers.tolist(), wide[:, ::2], np.asfortranarray(markers)):
            with self.subTest(kind=type(points).__name__):
                pixels = self.marker.compute_markers(W, H, self.record, points, [points], [])
                self.assertEqual(pixels.points.tolist(), expected.points.tolist())
                self.assertEqual(pixels.lines_a[0].tolist(), expected.lines_a[0].tolist())

    def test_boxes_and_pixels(self):
        cases = [
            (np.zeros((1, 4)), TypeError), (np.zeros((1, 3), dtype=np.int32), ValueError),
            (np.array([[0, 0, 2**31, 1]]), ValueError), ("box", TypeError),
        ]
        for boxes, error in cases:
            with self.subTest(boxes=boxes):
                with self.assertRaises(error):
                    self.ar.locate_targets(boxes, W, H, self.record)
        located = self.ar.locate_targets(np.array([[960, 540, 0, 0]], dtype=np.uint16), W, H, self.record)
        self.assertEqual(located.positions.shape, (1, 3))
        self.assertEqual(located.zones.dtype, np.int32)
        self.assertEqual(self.ar.locate_targets([], W, H, self.record).positions.shape, (0, 3))
        for pixel, error in (((1.5, 2), TypeError), ((1, 2, 3), ValueError), ((2**40, 0), ValueError)):
            with self.subTest(pixel=pixel), self.assertRaises(error):
                self.marker.locate_pixel(W, H, self.record, pixel)

    def test_other_wrong_arguments(self):
        with self.assertRaises(TypeError):
            self.ar.frame_process(True, W, H, b"\0" * 46)
        with self.assertRaises(TypeError):
            self.ar.frame_process(True, W, 2**40, self.record)
        with self.assertRaises(TypeError):
            self.ar.set_result_callback(42)
        with self.assertRaises(TypeError):
            self.marker.set_result_callback("callback")

    def test_frames_outside_the_engines_state_are_refused_with_the_reason(self):
        Status = qv_ar_engine.FrameStatus
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        self.assertIs(engine.last_frame().status, Status.NO_FRAME)
        accepted, overlay, report = engine.frame_process(True, W, H, self.record)
        self.assertEqual((accepted, overlay, report.status), (False, None, Status.NOT_STARTED))
        self.assertTrue(math.isnan(report.off_nadir_angle) and math.isnan(report.roll))
        self.assertFalse(engine.push_frame(W, H, self.record))
        self.assertIs(engine.last_frame().status, Status.NOT_STARTED)
        self.assertFalse(engine.reserved())
        engine.start(True)
        accepted, overlay, report = engine.frame_process(False, W, H, self.record)
        self.assertEqual((accepted, overlay, report.status), (False, None, Status.WRONG_MODE))
        self.assertFalse(engine.push_frame(W, H, self.record))
        self.assertIs(engine.last_frame().status, Status.WRONG_MODE)
        self.assertFalse(engine.set_targets([[1, 2, 3, 4]]))
        engine.set_target_snapping(True)
        self.assertTrue(engine.set_targets([[1, 2, 3, 4]]))
        engine.stop()
        self.assertEqual(engine.frame_process(True, W, H, self.record)[:2], (False, None))

    def test_files_that_cannot_be_read(self):
        directory = pathlib.Path(support.tmp_dir())
        missing = str(directory / "missing.geojson")
        unclosed = directory / "unclosed.xml"
        unclosed.write_text('<Configuration si="0"><Options>')
        # (call, exception type, file the exception names or None, text in the message)
        cases = [
            (lambda: qv_ar_engine.create_2d_ar_engine(missing, support.SETTINGS), FileNotFoundError, missing,
             missing),
            (lambda: qv_ar_engine.create_2d_ar_engine(support.DATASET, missing), FileNotFoundError, missing,
             missing),
            (lambda: qv_ar_engine.create_marker_engine(missing), FileNotFoundError, missing, missing),
            (lambda: qv_ar_engine.create_2d_ar_engine(str(directory), support.SETTINGS), OSError, None,
             str(directory)),
            (lambda: qv_ar_engine.create_marker_engine(unclosed), ValueError, None, "Parse error"),
            (lambda: qv_ar_engine.create_2d_ar_engine(support.DATASET, unclosed), ValueError, None,
             "Parse error"),
        ]
        for create, error, filename, text in cases:
            with self.subTest(error=error.__name__, text=text):
                with self.assertRaises(error) as raised:
                    create()
                self.assertIs(type(raised.exception), error)
                message = str(raised.exception)
                self.assertIn(text, message)
                self.assertNotIn("ERROR ", message)
                self.assertFalse(message.endswith("\n"))
                if filename is not None:
                    self.assertEqual(raised.exception.filename, filename)
                    self.assertEqual(raised.exception.errno, errno.ENOENT)
        with self.assertRaises(TypeError):
            qv_ar_engine.create_marker_engine(42)


if __name__ == "__main__":
    unittest.main()
