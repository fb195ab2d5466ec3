"""Both engines' polylines as PolylineSequence objects: a sequence
of (M, 2) int32 arrays that behaves as the list it stands for, and stays
valid while further frames are processed and after the engine is gone (the
2D AR engine's lines and zones, the marker engine's two polyline lists)."""

import collections.abc
import gc
import os
import threading
import unittest

import numpy as np

import qv_ar_engine
import support

INVALID = np.iinfo(np.int32).min


def pixel_list(array):
    return [None if INVALID in pixel else pixel for pixel in array.tolist()]


def new_engine():
    engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
    engine.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
    engine.start(True)
    return engine


class PolylineSequenceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        # Its own folder for the tool's run: ctest runs test_sample_flight,
        # which runs the tool too, at the same time.
        os.environ["QVAR_TEST_TMP_DIR"] = os.path.join(support.tmp_dir(), "polyline-sequence")
        support.start_tool_runs()
        cls.records = support.flight_records()

    def first_overlay(self, engine):
        for record in self.records:
            accepted, overlay, _ = engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
            self.assertTrue(accepted)
            if overlay is not None and len(overlay.lines) > 2:
                return overlay
        self.fail("no frame of the sample flight has an overlay with lines")

    def test_behaves_as_a_list_of_arrays(self):
        engine = new_engine()
        lines = self.first_overlay(engine).lines
        self.assertIsInstance(lines, qv_ar_engine.PolylineSequence)
        self.assertIsInstance(lines, collections.abc.Sequence)
        items = list(lines)
        self.assertEqual(len(items), len(lines))
        self.assertEqual([len(item) for item in lines], [len(item) for item in items])
        offsets = lines.offsets
        self.assertEqual(offsets.dtype, np.int64)
        self.assertEqual(offsets.tolist()[0], 0)
        self.assertEqual(offsets[-1], len(lines.pixels))
        for i, item in enumerate(items):
            self.assertEqual(item.dtype, np.int32)
            self.assertEqual(item.shape, (offsets[i + 1] - offsets[i], 2))
            self.assertEqual(item.tolist(), lines.pixels[offsets[i]:offsets[i + 1]].tolist())
            self.assertEqual(lines[i - len(lines)].tolist(), item.tolist())
            self.assertEqual(lines[np.int64(i)].tolist(), item.tolist())
        for bad in (len(lines), -len(lines) - 1):
            with self.assertRaises(IndexError):
                lines[bad]
        with self.assertRaises(TypeError):
            lines["0"]
        for part in (slice(1, None), slice(None, None, -1), slice(0, 100000, 2), slice(-2, None), slice(3, 1)):
            with self.subTest(part=part):
                self.assertEqual([a.tolist() for a in lines[part]], [a.tolist() for a in items[part]])
        self.assertIn(f"{len(lines)} polylines", repr(lines))
        with self.assertRaises(ValueError):
            lines[0][0, 0] = 7  # read-only views: a copy is the caller's to change
        changed = [item.copy() for item in items]
        self.assertTrue(lines == changed)
        self.assertFalse(lines != changed)
        self.assertTrue(lines == lines[:])
        changed[-1][0, 1] += 1
        self.assertFalse(lines == changed)
        self.assertFalse(lines == changed[:-1])
        self.assertNotEqual(lines, "not a sequence of arrays")
        self.assertFalse(lines == lines.pixels)
        self.assertTrue(engine.stop())

    def test_results_stay_valid_and_equal_the_tools_after_further_frames(self):
        expected_frames = support.require(support.tool_results(marker=False), "the overlay tool")
        engine = new_engine()
        kept = []
        for record, expected in zip(self.records, expected_frames):
            _, overlay, _ = engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
            if overlay is not None:
                first = overlay.lines[0] if len(overlay.lines) else None
                kept.append((expected, overlay, first, [line.copy() for line in overlay.lines]))
        self.assertGreater(len(kept), 10)
        del engine, overlay
        gc.collect()
        # Whatever the engine computed later, and although it is gone, every
        # frame's sequences still hold that frame's pixels: the tool's.
        for expected, overlay, first, copies in kept:
            with self.subTest(frame=expected["frame"]):
                self.assertTrue(overlay.lines == copies)
                self.assertEqual([pixel_list(line) for line in overlay.lines], expected["lines"])
                self.assertEqual([pixel_list(zone) for zone in overlay.zones_a], expected["zones_a"])
                self.assertEqual([pixel_list(zone) for zone in overlay.zones_b], expected["zones_b"])
                if first is not None:
                    self.assertEqual(first.tolist(), copies[0].tolist())
        # An array handed out keeps its buffer after the sequence is dropped.
        first = kept[-1][1].lines[-1]
        copy = first.copy()
        kept.clear()
        gc.collect()
        self.assertEqual(first.tolist(), copy.tolist())

    def test_callback_results_are_sequences_too(self):
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        delivered = []
        engine.set_result_callback(lambda data, points, lines, zones_a, zones_b, report: delivered.append((data, lines)))
        self.assertTrue(engine.start(False))
        for index, record in enumerate(self.records[:30]):
            engine.frame_process(False, support.WIDTH, support.HEIGHT, record, index)
        self.assertTrue(engine.stop())
        self.assertGreater(len(delivered), 0)
        reference = new_engine()
        for index, record in enumerate(self.records[:30]):
            _, overlay, _ = reference.frame_process(True, support.WIDTH, support.HEIGHT, record)
            for data, lines in delivered:
                if data == index and overlay is not None:
                    self.assertIsInstance(lines, qv_ar_engine.PolylineSequence)
                    self.assertTrue(lines == list(overlay.lines))



class MarkerPolylinesTest(unittest.TestCase):
    """The marker engine hands its polylines over in the same type, from
    compute_markers and to its result callback."""

    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.record = support.flight_records()[0]
        cls.points = np.array([[11.3935, 47.2683, 80.0]])
        cls.lines_a = [np.array([[11.3930, 47.2680, 80.0], [11.3950, 47.2685, 80.0]]),
                       np.zeros((0, 3))]
        cls.lines_b = [np.array([[11.3920, 47.2675, 80.0], [11.3925, 47.2695, 80.0], [11.3945, 47.2690, 80.0]])]

    def test_compute_markers_and_the_callback_give_polyline_sequences(self):
        with qv_ar_engine.create_marker_engine(support.SETTINGS) as engine:
            pixels = engine.compute_markers(support.WIDTH, support.HEIGHT, self.record, self.points, self.lines_a,
                                            self.lines_b)
            delivered = []
            done = threading.Event()

            def callback(data, points, lines_a, lines_b):
                delivered.append((lines_a, lines_b))
                done.set()

            engine.set_result_callback(callback)
            engine.start()
            engine.input_data(support.WIDTH, support.HEIGHT, self.record, self.points, self.lines_a,
                              self.lines_b)
            self.assertTrue(done.wait(10))
        for lines_a, lines_b in [(pixels.lines_a, pixels.lines_b)] + delivered:
            self.assertIs(type(lines_a), qv_ar_engine.PolylineSequence)
            self.assertIs(type(lines_b), qv_ar_engine.PolylineSequence)
            self.assertEqual([len(line) for line in lines_a], [2, 0])
            self.assertEqual([len(line) for line in lines_b], [3])
            self.assertTrue(all(line.dtype == np.int32 and line.shape[1:] == (2,) for line in lines_a))
        # The same record twice: the smoothed telemetry is the record's own,
        # so the worker's pixels are compute_markers'.
        self.assertEqual(delivered[0][0], pixels.lines_a)
        self.assertEqual(delivered[0][1], pixels.lines_b)


if __name__ == "__main__":
    unittest.main()
