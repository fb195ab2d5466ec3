"""The KLV decoder through the module: packets from bytes-like objects,
decoded sets with None for absent items, the refusals, scanning, encoding and
the conversion into a TelemetryRecord."""

import unittest

import numpy as np

from qv_ar_engine import klv
import qv_ar_engine

FULL = {
    "timestamp": 1700000000123456, "platformHeading": 350.25, "platformPitch": -1.25, "platformRoll": 2.2,
    "sensorLatitude": 47.2653878, "sensorLongitude": 11.3961448, "sensorTrueAltitude": 378.78,
    "horizontalFieldOfView": 73.7, "verticalFieldOfView": 41.4, "sensorRelativeAzimuth": 0.19,
    "sensorRelativeElevation": -37.03, "sensorRelativeRoll": 0.0, "slantRange": 612.5,
    "frameCenterLatitude": 47.268, "frameCenterLongitude": 11.393, "frameCenterElevation": 30.0, "version": 17,
}
HEIGHTS = ("sensorTrueAltitude", "frameCenterElevation", "sensorEllipsoidHeight", "frameCenterEllipsoidHeight")
OPTIONAL_MEMBERS = [name for name in dir(klv.UasDatalinkSet()) if not name.startswith("_") and name != "outOfRange"]


def make_set(values):
    packet_set = klv.UasDatalinkSet()
    for name, value in values.items():
        setattr(packet_set, name, value)
    return packet_set


class KlvTest(unittest.TestCase):
    def test_encoded_sets_decode_to_their_values(self):
        cases = {
            "full": FULL,
            "position only": {key: FULL[key] for key in ("sensorLatitude", "sensorLongitude")},
            "empty": {},
        }
        for name, values in cases.items():
            with self.subTest(case=name):
                packet = klv.encodeUasDatalinkSet(make_set(values))
                self.assertEqual(packet[:16], klv.UAS_DATALINK_KEY)
                decoded = klv.decodeUasDatalinkSet(packet)
                self.assertEqual((decoded.status, decoded.size), ("ok", len(packet)))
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
                self.assertEqual(decoded.set.outOfRange, [])
                # Decoded values are on the items' steps: encoding them again gives the same bytes.
                self.assertEqual(klv.encodeUasDatalinkSet(decoded.set), packet)

    def test_bytes_like_inputs(self):
        packet = klv.encodeUasDatalinkSet(make_set(FULL))
        expected = klv.decodeUasDatalinkSet(packet)
        for data in (bytearray(packet), memoryview(packet), np.frombuffer(packet, dtype=np.uint8),
                     memoryview(b"\0" + packet)[1:]):
            with self.subTest(kind=type(data).__name__):
                decoded = klv.decodeUasDatalinkSet(data)
                self.assertEqual(decoded.status, "ok")
                self.assertEqual(klv.encodeUasDatalinkSet(decoded.set), klv.encodeUasDatalinkSet(expected.set))
        for data, error in ((np.zeros(4, dtype=np.int32), TypeError), ("text", TypeError), (None, TypeError)):
            with self.subTest(kind=type(data).__name__), self.assertRaises(error):
                klv.decodeUasDatalinkSet(data)

    def test_refused_packets(self):
        packet = klv.encodeUasDatalinkSet(make_set(FULL))
        wrong_key = bytes([packet[0] ^ 0xFF]) + packet[1:]
        bad_checksum = packet[:-1] + bytes([packet[-1] ^ 0x01])
        for name, data, status in (("cut", packet[:-1], "truncated"), ("empty", b"", "truncated"),
                                   ("key", wrong_key, "wrongKey"), ("checksum", bad_checksum, "badChecksum")):
            with self.subTest(case=name):
                self.assertEqual(klv.decodeUasDatalinkSet(data), (status, None, 0))
        # The checksum item holds the sum of every byte before its value.
        self.assertEqual(klv.klvChecksum(packet[:-2]), int.from_bytes(packet[-2:], "big"))

    def test_scanning_a_buffer(self):
        first = klv.encodeUasDatalinkSet(make_set(FULL))
        second = klv.encodeUasDatalinkSet(make_set({"platformHeading": 12.5}))
        broken = first[:-1] + bytes([first[-1] ^ 0x01])
        scan = klv.scanUasDatalinkSets(b"\x00\x01" + first + broken + b"\xff" * 3 + second)
        self.assertEqual(len(scan.sets), 2)
        self.assertEqual(scan.rejected, 1)
        self.assertEqual(scan.otherBytes, 2 + len(broken) + 3)
        self.assertEqual(klv.encodeUasDatalinkSet(scan.sets[0]), first)
        self.assertEqual(klv.encodeUasDatalinkSet(scan.sets[1]), second)

    def test_sets_become_telemetry_records(self):
        decoded = klv.decodeUasDatalinkSet(klv.encodeUasDatalinkSet(make_set(FULL))).set
        record = klv.toTelemetryRecord(decoded)
        self.assertIsInstance(record, qv_ar_engine.TelemetryRecord)
        angle_step = 1e-4 * 57.29577951308232
        expected = {
            "yaw_deg": (decoded.platformHeading - 360.0, angle_step),
            "pitch_deg": (decoded.platformPitch, angle_step), "roll_deg": (decoded.platformRoll, angle_step),
            "latitude_deg": (decoded.sensorLatitude, 1e-7), "longitude_deg": (decoded.sensorLongitude, 1e-7),
            "altitude_m": (decoded.sensorTrueAltitude, 0.01), "fov_deg": (decoded.horizontalFieldOfView, angle_step),
            "gimbal_yaw_deg": (decoded.sensorRelativeAzimuth, angle_step),
            "gimbal_pitch_deg": (decoded.sensorRelativeElevation, angle_step),
            "ground_height_m": (decoded.frameCenterElevation, 1.0),
        }
        for name, (value, step) in expected.items():
            with self.subTest(field=name):
                self.assertLessEqual(abs(getattr(record, name) - value), step / 2 + 1e-9)
        without_heading = dict(FULL)
        del without_heading["platformHeading"]
        self.assertIsNone(klv.toTelemetryRecord(make_set(without_heading)))


if __name__ == "__main__":
    unittest.main()
