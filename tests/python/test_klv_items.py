"""Every item of a UAS Datalink packet, the nested security set and the
video's own target detections (VMTI), from Python: items written with the
module's encoders decode back to their values, a packet carrying nested
security and VMTI sets gives the marking and the targets in a video's pixels,
and values the items cannot hold are refused."""

import math
import unittest

from qv_ar_engine import klv

VIDEO_WIDTH = 1280
VIDEO_HEIGHT = 720


def sample_security():
    return klv.SecuritySet(classification=klv.Classification.SECRET, country_coding_method=1,
                           classifying_country="//USA", sci_shi_information=["SI", "TK"], caveats="FOUO",
                           releasing_instructions="USA GBR", declassification_date="20301231", version=12,
                           item_designator_id=bytes(range(16)), other_items=[(40, b"\x01\x02")])


def sample_vmti():
    first = klv.VmtiTarget(id=17, centroid=klv.pixel_number_of(541, 961, 1920),
                           boundary_top_left=klv.pixel_number_of(521, 941, 1920),
                           boundary_bottom_right=klv.pixel_number_of(560, 980, 1920), priority=2, confidence=87,
                           location=(47.2651, 11.3937, 612.5))
    second = klv.VmtiTarget(id=300, centroid_row=100, centroid_column=200, confidence=40)
    return klv.VmtiSet(timestamp=1_700_000_000_000_000, system_name="TRACKER", version=5, total_targets=2,
                       reported_targets=2, frame_number=42, frame_width=1920, frame_height=1080,
                       targets=[first, second])


def sample_value(definition):
    """A value inside the item's range, away from its ends, by its format."""
    formats = klv.ItemFormat
    span = definition.maximum - definition.minimum
    if definition.format in (formats.UNSIGNED_MAPPED, formats.IMAPB):
        return definition.minimum + 0.37 * span
    if definition.format == formats.SIGNED_MAPPED:
        return -0.61 * definition.maximum
    if definition.format == formats.TIMESTAMP:
        return 1_700_000_000_123_456
    if definition.format == formats.UNSIGNED:
        return min(200 + definition.tag, 2 ** (8 * definition.length) - 1)
    if definition.format == formats.SIGNED:
        return -definition.tag % 100 - 20
    if definition.format == formats.TEXT:
        return f"text of item {definition.tag}"
    if definition.format == formats.BYTES:
        return bytes([definition.tag, 0, 255])
    if definition.format == formats.LOCAL_SET:
        return [(1, b"\x05"), (7, b"seven")]
    if definition.format == formats.UAS_ITEM_SET:
        return [(5, 90.0), (13, 47.25)]
    if definition.format == formats.SECURITY_SET:
        return sample_security()
    if definition.format == formats.VMTI_SET:
        return sample_vmti()
    if definition.format == formats.FRAME_RATE_PACK:
        return 29.97
    raise AssertionError(f"no sample for {definition}")


def security_fields(security):
    return (security.classification, security.country_coding_method, security.classifying_country,
            security.sci_shi_information, security.caveats, security.releasing_instructions,
            security.declassification_date, security.version, security.item_designator_id, security.other_items)


def vmti_fields(vmti):
    targets = [(target.id, target.centroid, target.boundary_top_left, target.boundary_bottom_right, target.priority,
                target.confidence, target.centroid_row, target.centroid_column) for target in vmti.targets]
    return (vmti.timestamp, vmti.system_name, vmti.version, vmti.total_targets, vmti.reported_targets,
            vmti.frame_number, vmti.frame_width, vmti.frame_height, targets)


class RegistryTest(unittest.TestCase):
    def test_registry_holds_every_tag_once_in_order(self):
        definitions = klv.uas_item_definitions()
        self.assertEqual([definition.tag for definition in definitions], list(range(1, 144)))
        self.assertEqual(klv.find_uas_item_definition(5).name, "Platform Heading Angle")
        self.assertIs(klv.find_uas_item_definition(13).format, klv.ItemFormat.SIGNED_MAPPED)
        self.assertEqual(klv.find_uas_item_definition(13).unit, "deg")
        self.assertIsNone(klv.find_uas_item_definition(144))
        self.assertIsNone(klv.find_uas_item_definition(0))

    def test_step_is_the_mappings_resolution(self):
        heading = klv.find_uas_item_definition(5)
        self.assertAlmostEqual(heading.step(), 360.0 / 65535.0, places=12)
        self.assertEqual(klv.find_uas_item_definition(65).step(), 1.0)
        self.assertEqual(klv.find_uas_item_definition(3).step(), 0.0)


class ItemRoundTripTest(unittest.TestCase):
    def test_every_registry_item_round_trips_through_one_packet(self):
        definitions = [definition for definition in klv.uas_item_definitions()
                       if definition.format != klv.ItemFormat.CHECKSUM]
        given = {definition.tag: sample_value(definition) for definition in definitions}
        packet = klv.encode_uas_datalink_items(list(given.items()))
        decoded = klv.decode_uas_datalink_items(packet)
        self.assertIs(decoded.status, klv.DecodeStatus.OK)
        self.assertEqual(decoded.size, len(packet))
        # Every item in packet order, then the checksum the encoder wrote.
        self.assertEqual([item.tag for item in decoded.items], list(given) + [1])
        self.assertEqual(decoded.items[1].value, klv.klv_checksum(packet[:-2]))
        for definition in definitions:
            item = decoded.items[definition.tag]
            value = given[definition.tag]
            with self.subTest(tag=definition.tag, name=definition.name):
                self.assertIs(item.state, klv.ItemState.VALUE)
                self.assertEqual(item.name, definition.name)
                if isinstance(value, float):
                    self.assertLessEqual(abs(item.value - value), definition.step(len(item.raw)) + 1e-9)
                    self.assertEqual(item.unit, definition.unit)
                elif definition.format == klv.ItemFormat.SECURITY_SET:
                    self.assertEqual(security_fields(item.value), security_fields(value))
                elif definition.format == klv.ItemFormat.VMTI_SET:
                    self.assertEqual(vmti_fields(item.value), vmti_fields(value))
                elif definition.format == klv.ItemFormat.UAS_ITEM_SET:
                    self.assertEqual([nested.tag for nested in item.value], [5, 13])
                    self.assertAlmostEqual(item.value[0].value, 90.0, delta=0.006)
                    self.assertAlmostEqual(item.value[1].value, 47.25, delta=1e-7)
                else:
                    self.assertEqual(item.value, value)

    def test_a_made_item_holds_what_the_packet_will_carry(self):
        heading = klv.KlvItem(5, 123.4)
        decoded = klv.decode_uas_item(5, heading.raw)
        self.assertEqual(heading, decoded)
        self.assertEqual(heading.value, decoded.value)
        self.assertNotEqual(heading.value, 123.4)  # rounded to the mapping's step
        self.assertLessEqual(abs(heading.value - 123.4), heading.definition.step())
        # The same item twice is written twice, each where it was given.
        packet = klv.encode_uas_datalink_items([heading, (65, 17), heading])
        tags = [item.tag for item in klv.decode_uas_datalink_items(packet).items]
        self.assertEqual(tags, [5, 65, 5, 1])

    def test_out_of_range_and_unknown_items_keep_their_meaning(self):
        packet = klv.encode_uas_datalink_items([klv.KlvItem.out_of_range(13), (200, b"\xaa\xbb"),
                                                klv.KlvItem.out_of_range(112)])
        items = klv.decode_uas_datalink_items(packet).items
        self.assertIs(items[13].state, klv.ItemState.OUT_OF_RANGE)
        self.assertIsNone(items[13].value)
        self.assertIsNone(items.number(13))
        self.assertEqual(items[13].raw, b"\x80\x00\x00\x00")
        self.assertIs(items[112].state, klv.ItemState.OUT_OF_RANGE)
        self.assertIs(items[200].state, klv.ItemState.UNKNOWN)
        self.assertIsNone(items[200].name)
        self.assertEqual(items[200].value, b"\xaa\xbb")

    def test_bytes_that_do_not_fit_an_item_are_kept_malformed(self):
        heading = klv.decode_uas_item(5, b"\x01")
        self.assertIs(heading.state, klv.ItemState.MALFORMED)
        self.assertEqual(heading.value, b"\x01")
        # A host may write such bytes on purpose; the packet keeps them.
        packet = klv.encode_uas_datalink_items([klv.KlvItem(5, b"\x01\x02\x03")])
        self.assertIs(klv.decode_uas_datalink_items(packet).status, klv.DecodeStatus.BAD_ITEM)


class NestedSetsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        centre = (47.2650, 11.3940)
        corners = [(0.0020, -0.0030), (0.0021, 0.0031), (-0.0019, 0.0029), (-0.0022, -0.0028)]
        items = [(2, 1_700_000_000_000_000), (23, centre[0]), (24, centre[1])]
        for point, (latitude, longitude) in enumerate(corners):
            items += [(26 + 2 * point, latitude), (27 + 2 * point, longitude)]
        for point, (latitude, longitude) in enumerate(corners):
            items += [(82 + 2 * point, centre[0] + latitude), (83 + 2 * point, centre[1] + longitude)]
        items += [(48, sample_security()), (74, sample_vmti())]
        cls.centre, cls.corners = centre, corners
        cls.packet = klv.encode_uas_datalink_items(items)
        cls.decoded = klv.decode_uas_datalink_items(cls.packet)

    def test_security_set_gives_its_fields_and_marking(self):
        security = self.decoded.items.security
        self.assertIs(security.classification, klv.Classification.SECRET)
        self.assertEqual(security.sci_shi_information, ["SI", "TK"])
        self.assertEqual(security.marking, "SECRET//SI//TK//FOUO//REL TO USA GBR")
        self.assertEqual(security.other_items, [klv.RawItem(40, b"\x01\x02")])
        self.assertEqual(klv.SecuritySet().marking, "")
        self.assertEqual(klv.security_classification_name(5), "TOP SECRET")
        self.assertEqual(klv.security_classification_name(9), "")

    def test_vmti_targets_are_placed_in_the_videos_pixels(self):
        vmti = self.decoded.items.vmti
        self.assertEqual((vmti.frame_width, vmti.frame_height), (1920, 1080))
        first, second = vmti.targets_in_video(VIDEO_WIDTH, VIDEO_HEIGHT)
        scale = VIDEO_WIDTH / 1920
        self.assertEqual(first.id, 17)
        # Box pixels 941..980 x 521..560 cover [940, 980) x [520, 560) of the VMTI frame.
        for got, expected in zip(first.box, (940 * scale, 520 * scale, 980 * scale, 560 * scale)):
            self.assertAlmostEqual(got, expected, places=9)
        self.assertAlmostEqual(first.centroid[0], 960.5 * scale, places=9)
        self.assertAlmostEqual(first.centroid[1], 540.5 * scale, places=9)
        self.assertEqual((first.confidence, first.priority), (87, 2))
        self.assertAlmostEqual(first.location.latitude, 47.2651, delta=1e-6)
        self.assertAlmostEqual(first.location.longitude, 11.3937, delta=1e-6)
        self.assertAlmostEqual(first.location.height_above_ellipsoid, 612.5, delta=0.5)
        # The second has no box but a centroid as row and column.
        self.assertEqual(second.id, 300)
        self.assertIsNone(second.box)
        self.assertIsNone(second.location)
        self.assertAlmostEqual(second.centroid[0], 199.5 * scale, places=9)
        self.assertAlmostEqual(second.centroid[1], 99.5 * scale, places=9)
        self.assertEqual(klv.vmti_target_box(vmti.targets[0], vmti, VIDEO_WIDTH, VIDEO_HEIGHT), first.box)
        self.assertEqual(klv.vmti_target_centroid(vmti.targets[1], vmti, VIDEO_WIDTH, VIDEO_HEIGHT), second.centroid)

    def test_corner_points_are_the_offsets_from_the_centre_and_the_full_corners(self):
        items = self.decoded.items
        for corners, tolerance in ((items.offset_corners, 3e-6), (items.full_corners, 1e-7)):
            self.assertEqual(len(corners), 4)
            for point, (latitude, longitude) in zip(corners, self.corners):
                self.assertAlmostEqual(point.latitude, self.centre[0] + latitude, delta=tolerance)
                self.assertAlmostEqual(point.longitude, self.centre[1] + longitude, delta=tolerance)
        without_one = klv.encode_uas_datalink_items([item for item in items if item.tag not in (1, 89)])
        self.assertIsNone(klv.decode_uas_datalink_items(without_one).items.full_corners)
        self.assertIsNotNone(klv.decode_uas_datalink_items(without_one).items.offset_corners)

    def test_every_truncation_and_every_changed_byte_is_refused(self):
        for size in range(len(self.packet)):
            self.assertIsNot(klv.decode_uas_datalink_items(self.packet[:size]).status, klv.DecodeStatus.OK, size)
        # The checksum covers every byte before it, so a changed byte anywhere
        # (key, length, items or the checksum itself) refuses the packet.
        for offset in range(len(self.packet)):
            for flip in (0x01, 0x5A, 0xFF):
                changed = bytearray(self.packet)
                changed[offset] ^= flip
                decoded = klv.decode_uas_datalink_items(changed)
                self.assertIsNot(decoded.status, klv.DecodeStatus.OK, (offset, flip))
                self.assertIsNone(decoded.items)
        self.assertIs(klv.decode_uas_datalink_items(b"").status, klv.DecodeStatus.TRUNCATED)
        self.assertIs(klv.decode_uas_datalink_items(bytes(len(self.packet))).status, klv.DecodeStatus.WRONG_KEY)


class VmtiPacketTest(unittest.TestCase):
    def test_packets_of_their_own_are_decoded_and_scanned(self):
        vmti = sample_vmti()
        packet = klv.encode_vmti_packet(vmti)
        self.assertEqual(packet[:16], klv.VMTI_KEY)
        decoded = klv.decode_vmti_packet(packet)
        self.assertIs(decoded.status, klv.DecodeStatus.OK)
        self.assertEqual(decoded.size, len(packet))
        self.assertEqual(vmti_fields(decoded.set), vmti_fields(vmti))
        self.assertEqual(vmti_fields(klv.decode_vmti_set(klv.encode_vmti_set(vmti))), vmti_fields(vmti))

        broken = bytearray(packet)
        broken[-1] ^= 0xFF
        self.assertIs(klv.decode_vmti_packet(broken).status, klv.DecodeStatus.BAD_CHECKSUM)
        scan = klv.scan_vmti_packets(packet + b"\x00\x01\x02" + bytes(broken) + packet)
        self.assertEqual(len(scan.sets), 2)
        self.assertEqual(scan.rejected, 1)
        self.assertEqual(scan.other_bytes, 3 + len(broken))

    def test_target_offsets_and_heights_round_trip_within_their_steps(self):
        target = klv.VmtiTarget(id=2 ** 40, history=1000, percentage_of_pixels=55, color=0x12AB34, intensity=70000,
                                location_latitude_offset=-0.0123, location_longitude_offset=19.2, height=-900.0,
                                box_top_left_latitude_offset=0.004, box_top_left_longitude_offset=-0.005,
                                box_bottom_right_latitude_offset=-0.006, box_bottom_right_longitude_offset=0.007)
        vmti = klv.VmtiSet(horizontal_field_of_view=12.5, vertical_field_of_view=7.0, targets=[target])
        decoded = klv.decode_vmti_set(klv.encode_vmti_set(vmti))
        self.assertAlmostEqual(decoded.horizontal_field_of_view, 12.5, delta=0.01)
        self.assertAlmostEqual(decoded.vertical_field_of_view, 7.0, delta=0.01)
        (back,) = decoded.targets
        self.assertEqual((back.id, back.history, back.percentage_of_pixels, back.color, back.intensity),
                         (2 ** 40, 1000, 55, 0x12AB34, 70000))
        for name in ("location_latitude_offset", "location_longitude_offset", "box_top_left_latitude_offset",
                     "box_top_left_longitude_offset", "box_bottom_right_latitude_offset",
                     "box_bottom_right_longitude_offset"):
            with self.subTest(field=name):
                self.assertAlmostEqual(getattr(back, name), getattr(target, name), delta=1e-5)
        self.assertAlmostEqual(back.height, -900.0, delta=0.5)

    def test_pixel_numbers_and_positions_are_inverse(self):
        for row, column, width, number in ((1, 1, 1920, 1), (1, 1920, 1920, 1920), (2, 1, 1920, 1921),
                                           (1080, 1920, 1920, 1920 * 1080), (7, 3, 5, 33)):
            with self.subTest(row=row, column=column, width=width):
                self.assertEqual(klv.pixel_number_of(row, column, width), number)
                self.assertEqual(klv.pixel_of_number(number, width), klv.PixelPosition(row, column))


class RefusalTest(unittest.TestCase):
    def test_values_items_cannot_hold_are_refused(self):
        cases = [
            (5, 360.1, ValueError),   # above an unsigned mapping
            (5, -0.5, ValueError),    # below it
            (13, 90.5, ValueError),   # beyond a signed mapping: not silently "out of range"
            (13, math.nan, ValueError),
            (112, 361.0, ValueError),  # above an IMAPB range
            (65, 256, ValueError),    # a one-byte code
            (65, -1, ValueError),
            (2, -5, ValueError),      # time stamps are unsigned
            (127, 0.0, ValueError),   # a frame rate must be positive
            (1, 5, ValueError),       # the checksum is the encoder's
            (150, 1.0, ValueError),   # an unknown tag takes only bytes
            (3, 5, TypeError),        # text
            (5, "north", TypeError),
            (48, "SECRET", TypeError),
            (74, sample_security(), TypeError),
            (94, 5, TypeError),       # a byte item
            (-1, b"", ValueError),    # tags are unsigned
        ]
        for tag, value, error in cases:
            with self.subTest(tag=tag, value=value):
                with self.assertRaises(error):
                    klv.KlvItem(tag, value)
                with self.assertRaises(error):
                    klv.encode_uas_datalink_items([(tag, value)])

    def test_fields_and_sizes_out_of_range_are_refused(self):
        cases = [
            (lambda: klv.VmtiTarget(confidence=256), ValueError),
            (lambda: klv.VmtiTarget(id=-1), ValueError),
            # Values the set's mappings cannot hold, which the encoder would leave out.
            (lambda: klv.VmtiTarget(confidence=101), ValueError),
            (lambda: klv.VmtiTarget(priority=0), ValueError),
            (lambda: klv.VmtiTarget(location_latitude_offset=19.3), ValueError),
            (lambda: klv.VmtiTarget(box_bottom_right_longitude_offset=math.nan), ValueError),
            (lambda: klv.VmtiTarget(height=-901.0), ValueError),
            (lambda: klv.VmtiTarget(location=(90.5, 11.0, 600.0)), ValueError),
            (lambda: klv.VmtiTarget(location=(47.0, 11.0)), ValueError),
            (lambda: klv.VmtiSet(horizontal_field_of_view=181.0), ValueError),
            (lambda: klv.VmtiSet(frame_width=2 ** 64), ValueError),
            (lambda: klv.SecuritySet(classification=300), ValueError),
            (lambda: klv.SecuritySet(transport_stream_id=70000), ValueError),
            (lambda: klv.SecuritySet(caveats=5), TypeError),
            (lambda: klv.SecuritySet(no_such_field=1), TypeError),
            (lambda: klv.VmtiSet(targets=[1, 2]), TypeError),
            (lambda: klv.KlvItem.out_of_range(5), ValueError),  # an unsigned mapping has no reserved value
            (lambda: klv.pixel_of_number(0, 1920), ValueError),
            (lambda: klv.pixel_of_number(5, 0), ValueError),
            (lambda: klv.pixel_number_of(0, 1, 1920), ValueError),
            (lambda: klv.pixel_number_of(1, 1921, 1920), ValueError),
            (lambda: sample_vmti().targets_in_video(0, VIDEO_HEIGHT), ValueError),
            (lambda: sample_vmti().targets_in_video(VIDEO_WIDTH, math.inf), ValueError),
            (lambda: klv.decode_uas_datalink_items("text"), TypeError),
        ]
        for index, (call, error) in enumerate(cases):
            with self.subTest(case=index):
                with self.assertRaises(error):
                    call()

    def test_undecodable_nested_sets_give_none(self):
        self.assertIsNone(klv.decode_security_set(b"\x01\x05\x04"))  # a length past the bytes
        self.assertIsNone(klv.decode_vmti_set(b"\x08\x09\x01"))
        self.assertEqual(klv.decode_vmti_packet(b"\x06\x0e").status, klv.DecodeStatus.TRUNCATED)


if __name__ == "__main__":
    unittest.main()
