"""The KLV decoder through the module: packets from bytes-like objects,
decoded sets with None for absent items, the refusals, scanning, encoding and
the conversion into a TelemetryRecord."""

import unittest

import numpy as np

from qv_ar_engine import klv
import qv_ar_engine

FULL = {
    "timestamp": 1700000000123456, "platform_heading": 350.25, "platform_pitch": -1.25, "platform_roll": 2.2,
    "sensor_latitude": 47.2653878, "sensor_longitude": 11.3961448, "sensor_true_altitude": 378.78,
    "horizontal_field_of_view": 73.7, "vertical_field_of_view": 41.4, "sensor_relative_azimuth": 0.19,
    "sensor_relative_elevation": -37.03, "sensor_relative_roll": 0.0, "slant_range": 612.5,
    "frame_center_latitude": 47.268, "frame_center_longitude": 11.393, "frame_center_elevation": 30.0, "version": 17,
}
HEIGHTS = ("sensor_true_altitude", "frame_center_elevation", "sensor_ellipsoid_height", "frame_center_ellipsoid_height")
OPTIONAL_MEMBERS = [name for name in dir(klv.UasDatalinkSet()) if not name.startswith("_") and name != "out_of_range"]


def make_set(values):
    packet_set = klv.UasDatalinkSet()
    for name, value in values.items():
        setattr(packet_set, name, value)
    return packet_set


class KlvTest(unittest.TestCase):
    def test_encoded_sets_decode_to_their_values(self):
        cases = {
            "full": FULL,
            "position only": {key: FULL[key] for key in ("sensor_latitude", "sensor_longitude")},
            "empty": {},
        }
        for name, values in cases.items():
            with self.subTest(case=name):
                packet = klv.encode_uas_datalink_set(make_set(values))
                self.assertEqual(packet[:16], klv.UAS_DATALINK_KEY)
                decoded = klv.decode_uas_datalink_set(packet)
                self.assertEqual((decoded.status, decoded.size), (klv.DecodeStatus.OK, len(packet)))
                self.assertIs(type(decoded.status), klv.DecodeStatus)
                for member in OPTIONAL_MEMBERS:
                    value = getattr(decoded.set, member)
                    if member not in values:
                        self.assertIsNone(value, member)
                    elif isinstance(values[member], int):
                        self.assertEqual(value, values[member], member)
                    else:
                        # Heights are two-byte items over 19900 m: steps of about 0.3 m.
                        delta = 0.2 if member in HEIGHTS else 1e-2
                        self.assertAlmostEqual(value, values[member], delta=delta, msg=member)
                self.assertEqual(decoded.set.out_of_range, [])
                # Decoded values are on the items' steps: encoding them again gives the same bytes.
                self.assertEqual(klv.encode_uas_datalink_set(decoded.set), packet)

    def test_bytes_like_inputs(self):
        packet = klv.encode_uas_datalink_set(make_set(FULL))
        expected = klv.decode_uas_datalink_set(packet)
        for data in (bytearray(packet), memoryview(packet), np.frombuffer(packet, dtype=np.uint8),
                     memoryview(b"\0" + packet)[1:]):
            with self.subTest(kind=type(data).__name__):
                decoded = klv.decode_uas_datalink_set(data)
                self.assertIs(decoded.status, klv.DecodeStatus.OK)
                self.assertEqual(klv.encode_uas_datalink_set(decoded.set), klv.encode_uas_datalink_set(expected.set))
        for data, error in ((np.zeros(4, dtype=np.int32), TypeError), ("text", TypeError), (None, TypeError)):
            with self.subTest(kind=type(data).__name__), self.assertRaises(error):
                klv.decode_uas_datalink_set(data)

    def test_refused_packets(self):
        packet = klv.encode_uas_datalink_set(make_set(FULL))
        wrong_key = bytes([packet[0] ^ 0xFF]) + packet[1:]
        bad_checksum = packet[:-1] + bytes([packet[-1] ^ 0x01])
        status = klv.DecodeStatus
        for name, data, expected in (("cut", packet[:-1], status.TRUNCATED), ("empty", b"", status.TRUNCATED),
                                     ("key", wrong_key, status.WRONG_KEY), ("checksum", bad_checksum,
                                                                          status.BAD_CHECKSUM)):
            with self.subTest(case=name):
                decoded = klv.decode_uas_datalink_set(data)
                self.assertEqual(decoded, (expected, None, 0))
                self.assertIs(decoded.status, expected)
        # The checksum item holds the sum of every byte before its value.
        self.assertEqual(klv.klv_checksum(packet[:-2]), int.from_bytes(packet[-2:], "big"))

    def test_scanning_a_buffer(self):
        first = klv.encode_uas_datalink_set(make_set(FULL))
        second = klv.encode_uas_datalink_set(make_set({"platform_heading": 12.5}))
        broken = first[:-1] + bytes([first[-1] ^ 0x01])
        scan = klv.scan_uas_datalink_sets(b"\x00\x01" + first + broken + b"\xff" * 3 + second)
        self.assertEqual(len(scan.sets), 2)
        self.assertEqual(scan.rejected, 1)
        self.assertEqual(scan.other_bytes, 2 + len(broken) + 3)
        self.assertEqual(klv.encode_uas_datalink_set(scan.sets[0]), first)
        self.assertEqual(klv.encode_uas_datalink_set(scan.sets[1]), second)

    def test_sets_become_telemetry_records(self):
        decoded = klv.decode_uas_datalink_set(klv.encode_uas_datalink_set(make_set(FULL))).set
        record = klv.to_telemetry_record(decoded)
        self.assertIsInstance(record, qv_ar_engine.TelemetryRecord)
        angle_step = 1e-4 * 57.29577951308232
        expected = {
            "yaw_deg": (decoded.platform_heading - 360.0, angle_step),
            "pitch_deg": (decoded.platform_pitch, angle_step), "roll_deg": (decoded.platform_roll, angle_step),
            "latitude_deg": (decoded.sensor_latitude, 1e-7), "longitude_deg": (decoded.sensor_longitude, 1e-7),
            "altitude_m": (decoded.sensor_true_altitude, 0.01), "fov_deg": (decoded.horizontal_field_of_view, angle_step),
            "gimbal_yaw_deg": (decoded.sensor_relative_azimuth, angle_step),
            "gimbal_pitch_deg": (decoded.sensor_relative_elevation, angle_step),
            "ground_height_m": (decoded.frame_center_elevation, 1.0),
        }
        for name, (value, step) in expected.items():
            with self.subTest(field=name):
                self.assertLessEqual(abs(getattr(record, name) - value), step / 2 + 1e-9)
        without_heading = dict(FULL)
        del without_heading["platform_heading"]
        self.assertIsNone(klv.to_telemetry_record(make_set(without_heading)))

    def test_conversion_says_where_the_heights_come_from(self):
        mean_sea_level = make_set(FULL)
        ellipsoid = dict(FULL)
        ellipsoid["sensor_ellipsoid_height"] = ellipsoid.pop("sensor_true_altitude")
        ellipsoid["frame_center_ellipsoid_height"] = ellipsoid.pop("frame_center_elevation")
        ellipsoid = make_set(ellipsoid)

        conversion = klv.convert_telemetry(mean_sea_level)
        self.assertIsInstance(conversion, klv.TelemetryConversion)
        self.assertIs(conversion.heights, klv.RecordHeights.MEAN_SEA_LEVEL)
        self.assertEqual(conversion.record, klv.to_telemetry_record(mean_sea_level))
        self.assertAlmostEqual(conversion.record.altitude_m, FULL["sensor_true_altitude"], delta=0.005 + 1e-9)

        conversion = klv.convert_telemetry(ellipsoid)
        self.assertIn(conversion.heights, (klv.RecordHeights.FROM_ELLIPSOID, klv.RecordHeights.ELLIPSOID_KEPT))
        self.assertEqual(conversion.record, klv.to_telemetry_record(ellipsoid))
        lift = FULL["sensor_true_altitude"] - conversion.record.altitude_m
        if conversion.heights is klv.RecordHeights.FROM_ELLIPSOID:
            # The EGM96 geoid lies about 50 m above the ellipsoid in the Alps.
            self.assertGreater(lift, 40.0)
            self.assertLess(lift, 60.0)
        else:
            self.assertAlmostEqual(lift, 0.0, delta=0.005 + 1e-9)

        nothing = klv.convert_telemetry(klv.UasDatalinkSet())
        self.assertIsNone(nothing.record)
        self.assertIsInstance(nothing.heights, klv.RecordHeights)


if __name__ == "__main__":
    unittest.main()
