"""The camera in memory: CameraSettings and its parts, the settings file read
into one, both factories taking it in place of a path; the record built by the
library's encoder."""

import errno
import math
import os
import pathlib
import random
import unittest

import numpy as np

import qv_ar_engine
import support

FILE_SETTINGS = qv_ar_engine.CameraSettings(
    image=qv_ar_engine.CameraImage(1920, 1080),
    sensor=qv_ar_engine.CameraSensor(6.17, 3.47, 73.7),
)


def overlay_lists(engine, records):
    results = []
    for record in records:
        accepted, overlay, report = engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
        results.append((accepted, report.status, None if overlay is None else (
            overlay.points.tolist(), [line.tolist() for line in overlay.lines],
            [zone.tolist() for zone in overlay.zones_a], [zone.tolist() for zone in overlay.zones_b])))
    return results


def marker_lists(engine, records, points):
    results = []
    for record in records:
        pixels = engine.compute_markers(support.WIDTH, support.HEIGHT, record, points, [], [])
        results.append((pixels.points.tolist(), engine.locate_pixel(support.WIDTH, support.HEIGHT, record,
                                                                    (960, 540)).tolist()))
    return results


class CameraSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.records = support.flight_records()[::10]

    def test_the_sample_file_reads_into_its_values(self):
        read = qv_ar_engine.read_camera_settings(support.SETTINGS)
        self.assertEqual(read, FILE_SETTINGS)
        self.assertEqual((read.image.width, read.image.height), (1920, 1080))
        self.assertEqual((read.sensor.width, read.sensor.height, read.sensor.angle_of_view), (6.17, 3.47, 73.7))
        self.assertIsNone(read.elevation_model)
        self.assertEqual(qv_ar_engine.read_camera_settings(pathlib.Path(support.SETTINGS)), read)
        self.assertEqual(eval(repr(read), vars(qv_ar_engine)), read)

    def test_engines_from_values_match_engines_from_the_file(self):
        cases = [("read from the file", lambda: qv_ar_engine.read_camera_settings(support.SETTINGS)),
                 ("built in memory", lambda: FILE_SETTINGS)]
        from_file = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        from_file.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
        from_file.start(True)
        expected = overlay_lists(from_file, self.records)
        self.assertTrue(any(result[2] is not None for result in expected))
        points = np.array([[row["longitude_deg"], row["latitude_deg"], 100.0] for row in support.flight_rows()[:5]])
        expected_markers = marker_lists(qv_ar_engine.create_marker_engine(support.SETTINGS), self.records, points)
        for name, settings in cases:
            with self.subTest(settings=name):
                engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, settings())
                engine.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
                engine.start(True)
                self.assertEqual(overlay_lists(engine, self.records), expected)
                marker = qv_ar_engine.create_marker_engine(settings())
                self.assertEqual(marker_lists(marker, self.records, points), expected_markers)

    def test_the_earth_model_reads_and_builds_as_in_the_file(self):
        settings_file = pathlib.Path(support.tmp_dir()) / "camera-on-the-ellipsoid.xml"
        settings_file.write_text(pathlib.Path(support.SETTINGS).read_text().replace(
            '<Configuration si="0">', '<Configuration si="0"><Earth model="ellipsoid"/>'))
        read = qv_ar_engine.read_camera_settings(settings_file)
        self.assertIs(read.earth, qv_ar_engine.EarthModel.ELLIPSOID)
        self.assertIs(FILE_SETTINGS.earth, qv_ar_engine.EarthModel.FLAT)
        built = qv_ar_engine.CameraSettings(image=FILE_SETTINGS.image, sensor=FILE_SETTINGS.sensor,
                                            earth=qv_ar_engine.EarthModel.ELLIPSOID)
        self.assertEqual(read, built)
        self.assertNotEqual(read, FILE_SETTINGS)
        with self.assertRaises(ValueError):
            built.earth = 5
        results = []
        for settings in (settings_file, built):
            engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, settings)
            engine.start(True)
            results.append(overlay_lists(engine, self.records))
        self.assertEqual(results[0], results[1])

    def test_an_elevation_model_in_memory_is_the_one_the_file_names(self):
        directory = pathlib.Path(support.tmp_dir())
        # A small sloping grid (ESRI ASCII, longitude/latitude degrees) under the sample flight.
        rows = "\n".join(" ".join(str(20 + 3 * row + column) for column in range(6)) for row in range(6))
        (directory / "slope.asc").write_text("ncols 6\nnrows 6\nxllcorner 11.36\nyllcorner 47.24\n"
                                             "cellsize 0.01\nNODATA_value -9999\n" + rows + "\n")
        settings_file = directory / "camera-on-slope.xml"
        settings_file.write_text(pathlib.Path(support.SETTINGS).read_text().replace(
            '<Configuration si="0">', '<Configuration si="0"><ElevationModel file="slope.asc"/>'))
        read = qv_ar_engine.read_camera_settings(settings_file)
        built = qv_ar_engine.CameraSettings(image=FILE_SETTINGS.image, sensor=FILE_SETTINGS.sensor,
                                            elevation_model=qv_ar_engine.ElevationModel(directory / "slope.asc"))
        self.assertEqual(read, built)
        results = []
        for settings in (settings_file, built):
            engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, settings)
            engine.start(True)
            marker = qv_ar_engine.create_marker_engine(settings)
            results.append((overlay_lists(engine, self.records),
                            [marker.locate_pixel(support.WIDTH, support.HEIGHT, record, (960, 540)).tolist()
                             for record in self.records]))
        self.assertEqual(results[0], results[1])
        flat = qv_ar_engine.create_marker_engine(FILE_SETTINGS)
        on_plane = [flat.locate_pixel(support.WIDTH, support.HEIGHT, record, (960, 540)).tolist()
                    for record in self.records]
        self.assertNotEqual(results[0][1], on_plane)
        self.assertTrue(any(result[2] is not None for result in results[0][0]))

    def test_a_different_sensor_gives_different_pixels(self):
        wider = qv_ar_engine.CameraSettings(image=FILE_SETTINGS.image,
                                            sensor=qv_ar_engine.CameraSensor(6.17, 4.55, 73.7))
        engines = []
        for settings in (FILE_SETTINGS, wider):
            engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, settings)
            engine.start(True)
            engines.append(overlay_lists(engine, self.records))
        self.assertNotEqual(engines[0], engines[1])

    def test_parts_are_values(self):
        settings = qv_ar_engine.CameraSettings()
        self.assertEqual((settings.image, settings.sensor, settings.elevation_model), (None, None, None))
        settings.image = qv_ar_engine.CameraImage(640, 480)
        self.assertEqual(settings.image, qv_ar_engine.CameraImage(640, 480))
        with self.assertRaises(AttributeError):
            settings.image.width = 1
        settings.image = None
        self.assertEqual(settings, qv_ar_engine.CameraSettings())
        self.assertNotEqual(settings, None)
        self.assertNotEqual(qv_ar_engine.CameraImage(640, 480), (640, 480))
        model = qv_ar_engine.ElevationModel(pathlib.Path("dem.tif"), qv_ar_engine.HeightDatum.ELLIPSOID)
        self.assertEqual((model.file, model.datum), ("dem.tif", qv_ar_engine.HeightDatum.ELLIPSOID))
        self.assertIs(qv_ar_engine.ElevationModel("dem.tif").datum, qv_ar_engine.HeightDatum.MEAN_SEA_LEVEL)
        with self.assertRaises(ValueError):
            qv_ar_engine.ElevationModel("dem.tif", 7)
        with self.assertRaises(TypeError):
            qv_ar_engine.CameraSettings(image=(640, 480))

    def test_elevation_model_of_a_file_is_resolved_against_its_folder(self):
        directory = pathlib.Path(support.tmp_dir())
        settings_file = directory / "settings-with-model.xml"
        settings_file.write_text('<?xml version="1.0"?><Configuration si="0">'
                                 '<ElevationModel file="terrain/valley.tif" datum="ellipsoid"/>'
                                 '<Options><A aov="60"><pixelSize Width="640" Height="480"/>'
                                 '<frameSize Width="6" Height="4.5"/></A></Options></Configuration>')
        read = qv_ar_engine.read_camera_settings(settings_file)
        self.assertEqual(read.elevation_model,
                         qv_ar_engine.ElevationModel(str(directory / "terrain" / "valley.tif"),
                                                     qv_ar_engine.HeightDatum.ELLIPSOID))
        self.assertEqual(read.image, qv_ar_engine.CameraImage(640, 480))

    def test_a_missing_elevation_model_is_a_missing_file(self):
        missing = os.path.join(support.tmp_dir(), "no-such-model.tif")
        settings = qv_ar_engine.CameraSettings(image=FILE_SETTINGS.image, sensor=FILE_SETTINGS.sensor,
                                               elevation_model=qv_ar_engine.ElevationModel(missing))
        for create in (lambda: qv_ar_engine.create_2d_ar_engine(support.DATASET, settings),
                       lambda: qv_ar_engine.create_marker_engine(settings)):
            with self.subTest(create=create), self.assertRaises(FileNotFoundError) as raised:
                create()
            self.assertEqual(raised.exception.errno, errno.ENOENT)
            self.assertEqual(raised.exception.filename, missing)
        with self.assertRaises(FileNotFoundError):
            qv_ar_engine.read_camera_settings(missing + ".xml")
        with self.assertRaises(TypeError):
            qv_ar_engine.create_marker_engine(42)


class RecordEncoderTest(unittest.TestCase):
    NAMES = ("yaw_deg", "pitch_deg", "roll_deg", "latitude_deg", "longitude_deg", "altitude_m", "fov_deg",
             "gimbal_yaw_deg", "gimbal_pitch_deg", "gimbal_roll_deg", "ground_height_m")

    def test_values_of_a_record_build_that_record(self):
        generator = random.Random(7)
        for _ in range(300):
            data = bytearray(generator.randbytes(46))
            data[20:30] = bytes(10)
            data[36:44] = bytes(8)
            record = qv_ar_engine.TelemetryRecord.from_bytes(bytes(data))
            values = {name: getattr(record, name) for name in self.NAMES}
            self.assertEqual(qv_ar_engine.TelemetryRecord(**values), record, values)

    def test_halves_round_away_from_zero(self):
        for height, raw in ((2.5, 3), (-2.5, -3), (2.4999, 2), (-0.5, -1)):
            with self.subTest(height=height):
                self.assertEqual(qv_ar_engine.TelemetryRecord(ground_height_m=height).raw_ground_height, raw)

    def test_the_last_step_of_each_field_is_held_and_the_next_refused(self):
        largest = qv_ar_engine.TelemetryRecord.from_bytes(
            b"\xff\x7f" * 3 + b"\xff\xff\xff\x7f" * 3 + b"\xff\xff" + bytes(10) + b"\xff\x7f" * 3 + bytes(8)
            + b"\xff\x7f")
        for name in self.NAMES:
            with self.subTest(field=name):
                value = getattr(largest, name)
                self.assertEqual(getattr(qv_ar_engine.TelemetryRecord(**{name: value}), name), value)
                with self.assertRaises(ValueError) as raised:
                    qv_ar_engine.TelemetryRecord(**{name: value * 1.001 + math.copysign(1.0, value)})
                self.assertTrue(str(raised.exception).startswith(name + " = "), str(raised.exception))


class ConstantsTest(unittest.TestCase):
    def test_constants_are_numbers_the_engine_uses(self):
        # The banked test of the frame status exercises the limits; here
        # their kinds and their order.
        self.assertLess(qv_ar_engine.GIMBAL_YAW_LIMIT_DEGREES, qv_ar_engine.ROLL_LIMIT_DEGREES)
        self.assertLess(qv_ar_engine.ROLL_LIMIT_DEGREES, qv_ar_engine.OFF_NADIR_LIMIT_DEGREES)
        for name in ("ROLL_LIMIT_DEGREES", "GIMBAL_YAW_LIMIT_DEGREES", "OFF_NADIR_LIMIT_DEGREES",
                     "DATASET_HEIGHT_OFFSET_METRES", "GROUND_PLANE_HEIGHT_METRES"):
            self.assertIsInstance(getattr(qv_ar_engine, name), float, name)

    def test_the_plane_lies_at_its_height_above_the_ground_height(self):
        support.quiet()
        engine = qv_ar_engine.create_marker_engine(support.SETTINGS)
        record = support.flight_records()[0]
        ground = engine.locate_pixel(support.WIDTH, support.HEIGHT, record, (960, 540))
        self.assertAlmostEqual(ground[2], record.ground_height_m + qv_ar_engine.GROUND_PLANE_HEIGHT_METRES, places=6)

    def test_the_dataset_lies_at_its_lift_without_an_elevation_model(self):
        vertices = qv_ar_engine.read_dataset_vertices(support.DATASET, qv_ar_engine.DATASET_HEIGHT_OFFSET_METRES)
        base = qv_ar_engine.read_dataset_vertices(support.DATASET)
        np.testing.assert_array_equal(vertices.points[:, 2] - base.points[:, 2],
                                      qv_ar_engine.DATASET_HEIGHT_OFFSET_METRES)


if __name__ == "__main__":
    unittest.main()
