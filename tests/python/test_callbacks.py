"""Result callbacks run on the engines' worker threads with the GIL taken; an
exception raised in one is reported and the worker goes on; engines can be
released while their worker runs."""

import gc
import os
import subprocess
import sys
import textwrap
import threading
import unittest

import numpy as np

import qv_ar_engine
import support


class UnraisableRecorder:
    """Collects what reaches sys.unraisablehook while it is installed."""

    def __init__(self):
        self.reports = []

    def __enter__(self):
        self._previous = sys.unraisablehook
        sys.unraisablehook = self.reports.append
        return self

    def __exit__(self, *exc):
        sys.unraisablehook = self._previous


def as_lists(points, *polylines):
    return [points.tolist()] + [[line.tolist() for line in lines] for lines in polylines]


class ArEngineCallbackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.records = support.flight_records()[:12]

    def synchronous_overlays(self):
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
        engine.start(True)
        overlays = []
        for record in self.records:
            _, overlay, _ = engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
            overlays.append(as_lists(*overlay))
        return overlays

    def test_worker_calls_back_with_the_frames_data_and_the_synchronous_pixels(self):
        results = []
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
        engine.set_result_callback(
            lambda data, points, lines, zones_a, zones_b, report: results.append(
                (threading.get_ident(), data, as_lists(points, lines, zones_a, zones_b))))
        engine.start(False)
        returned = []
        for index, record in enumerate(self.records):
            accepted, overlay, _ = engine.frame_process(False, support.WIDTH, support.HEIGHT, record,
                                                    data=("frame", index))
            self.assertTrue(accepted)
            returned.append(as_lists(*overlay))
        engine.stop()

        expected = self.synchronous_overlays()
        self.assertEqual(returned, expected)
        self.assertEqual([data for _, data, _ in results], [("frame", i) for i in range(len(self.records))])
        self.assertEqual([pixels for _, _, pixels in results], expected)
        self.assertNotIn(threading.get_ident(), {thread for thread, _, _ in results})

    def test_raising_callback_is_reported_and_the_worker_goes_on(self):
        calls = []

        def callback(data, *pixels):
            calls.append(data)
            if data % 2 == 0:
                raise KeyError(f"frame {data}")

        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.set_result_callback(callback)
        engine.start(False)
        with UnraisableRecorder() as recorder:
            for index, record in enumerate(self.records[:4]):
                accepted, _, _ = engine.frame_process(False, support.WIDTH, support.HEIGHT, record, data=index)
                self.assertTrue(accepted)
            engine.stop()
        self.assertEqual(calls, [0, 1, 2, 3])
        self.assertEqual([type(report.exc_value) for report in recorder.reports], [KeyError, KeyError])
        self.assertEqual([str(report.exc_value) for report in recorder.reports], ["'frame 0'", "'frame 2'"])

    def test_stop_from_the_callback_ends_the_worker_after_the_callback(self):
        calls = []
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)

        def callback(data, *pixels):
            calls.append(data)
            self.assertTrue(engine.stop())

        engine.set_result_callback(callback)
        engine.start(False)
        with UnraisableRecorder() as recorder:
            accepted, _, _ = engine.frame_process(False, support.WIDTH, support.HEIGHT, self.records[0], data="first")
            engine.stop()  # waits for the worker, which ends after the callback
        self.assertTrue(accepted)
        self.assertEqual(recorder.reports, [])
        self.assertEqual(calls, ["first"])
        self.assertFalse(engine.push_frame(support.WIDTH, support.HEIGHT, self.records[1]))
        self.assertEqual(engine.frame_process(False, support.WIDTH, support.HEIGHT, self.records[1])[:2], (False, None))

    def test_waiting_calls_from_the_callback_are_refused(self):
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.set_result_callback(
            lambda *arguments: engine.frame_process(False, support.WIDTH, support.HEIGHT, self.records[0]))
        engine.start(False)
        with UnraisableRecorder() as recorder:
            accepted, _, _ = engine.frame_process(False, support.WIDTH, support.HEIGHT, self.records[0])
            engine.stop()
        self.assertTrue(accepted)
        self.assertEqual(len(recorder.reports), 1)
        self.assertIsInstance(recorder.reports[0].exc_value, RuntimeError)
        self.assertIn("own result callback", str(recorder.reports[0].exc_value))

    def test_releasing_the_engine_while_its_worker_runs(self):
        started = threading.Event()
        release = threading.Event()
        delivered = []

        def callback(data, *pixels):
            started.set()
            release.wait(10)
            delivered.append(data)

        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.set_result_callback(callback)
        engine.start(False)
        self.assertTrue(engine.push_frame(support.WIDTH, support.HEIGHT, self.records[0], data="first"))
        self.assertTrue(started.wait(10))
        # The worker is inside the callback, which waits for this thread:
        # releasing the engine must let it finish, then end it.
        threading.Timer(0.05, release.set).start()
        del engine
        gc.collect()
        self.assertEqual(delivered, ["first"])


# A fresh interpreter whose first NumPy conversions happen at the same time on
# an engine's worker (a callback's arrays) and on the main thread (markers).
FIRST_ARRAYS_ON_TWO_THREADS = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, {test_dir!r})
    import qv_ar_engine, support
    qv_ar_engine.set_diagnostics("silent")
    records = support.flight_records()[:30]
    engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
    engine.set_result_callback(lambda *arguments: time.sleep(0.001))
    engine.start(False)
    for record in records:
        engine.push_frame(support.WIDTH, support.HEIGHT, record)
    markers = qv_ar_engine.create_marker_engine(support.SETTINGS)
    for record in records:
        markers.compute_markers(support.WIDTH, support.HEIGHT, record, [[11.39, 47.26, 80.0]], [], [])
    engine.stop()
    print("done")
""")


class FirstArraysTest(unittest.TestCase):
    def test_first_arrays_on_a_worker_and_the_main_thread_at_once(self):
        script = FIRST_ARRAYS_ON_TWO_THREADS.format(test_dir=os.path.dirname(os.path.abspath(__file__)))
        for _ in range(3):
            result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                                    env=dict(os.environ))
            self.assertEqual(result.stdout.strip(), "done", result.stderr)


class MarkerEngineCallbackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.records = support.flight_records()[:6]
        cls.points = np.array([[11.3935, 47.2683, 80.0], [11.3940, 47.2690, 95.0]])
        cls.lines_a = [np.array([[11.3930, 47.2680, 80.0], [11.3950, 47.2685, 80.0]])]
        cls.lines_b = [np.array([[11.3920, 47.2675, 80.0], [11.3925, 47.2695, 80.0], [11.3945, 47.2690, 80.0]])]

    def test_worker_calls_back_in_input_order_with_the_synchronous_pixels(self):
        results = []
        engine = qv_ar_engine.create_marker_engine(support.SETTINGS)
        engine.set_result_callback(lambda data, points, lines_a, lines_b: results.append(
            (threading.get_ident(), data, as_lists(points, lines_a, lines_b))))
        for index, record in enumerate(self.records):
            self.assertTrue(engine.input_data(support.WIDTH, support.HEIGHT, record, self.points, self.lines_a,
                                             self.lines_b, data=index))
        engine.start()
        deadline = threading.Event()
        for _ in range(1000):
            if len(results) == len(self.records):
                break
            deadline.wait(0.01)
        engine.stop()

        reference = qv_ar_engine.create_marker_engine(support.SETTINGS)
        expected = []
        for record in self.records:
            pixels = reference.compute_markers(support.WIDTH, support.HEIGHT, record, self.points, self.lines_a,
                                              self.lines_b)
            expected.append(as_lists(*pixels))
        self.assertEqual([data for _, data, _ in results], list(range(len(self.records))))
        self.assertEqual([pixels for _, _, pixels in results], expected)
        self.assertNotIn(threading.get_ident(), {thread for thread, _, _ in results})

    def test_raising_callback_is_reported_and_input_from_the_callback_is_refused(self):
        calls = []
        done = threading.Event()
        engine = qv_ar_engine.create_marker_engine(support.SETTINGS)

        def callback(data, *pixels):
            calls.append(data)
            if data == len(self.records) - 1:
                done.set()
            if data == 1:
                raise ValueError("broken host")
            if data == 2:
                engine.input_data(support.WIDTH, support.HEIGHT, self.records[0], self.points, [], [])

        engine.set_result_callback(callback)
        with UnraisableRecorder() as recorder:
            engine.start()
            for index, record in enumerate(self.records):
                engine.input_data(support.WIDTH, support.HEIGHT, record, self.points, [], [], data=index)
            self.assertTrue(done.wait(10))
            engine.stop()
        self.assertEqual(calls, list(range(len(self.records))))
        reports = [report.exc_value for report in recorder.reports]
        self.assertEqual([type(error) for error in reports], [ValueError, RuntimeError])
        self.assertEqual(str(reports[0]), "broken host")
        self.assertIn("input_data", str(reports[1]))

    def test_stop_from_the_callback_ends_the_worker_after_the_callback(self):
        calls = []
        called = threading.Event()
        engine = qv_ar_engine.create_marker_engine(support.SETTINGS)

        def callback(data, *pixels):
            calls.append(data)
            self.assertTrue(engine.stop())
            called.set()

        engine.set_result_callback(callback)
        for index, record in enumerate(self.records[:3]):
            self.assertTrue(engine.input_data(support.WIDTH, support.HEIGHT, record, self.points, [], [],
                                             data=index))
        with UnraisableRecorder() as recorder:
            engine.start()
            self.assertTrue(called.wait(10))
            engine.stop()  # waits for the worker, which ends after the first callback
        self.assertEqual(recorder.reports, [])
        self.assertEqual(calls, [0])
        self.assertFalse(engine.input_data(support.WIDTH, support.HEIGHT, self.records[0], self.points, [], []))
        # The two inputs still queued are computed by the next worker.
        engine.set_result_callback(lambda data, *pixels: calls.append(data))
        engine.start()
        for _ in range(1000):
            if len(calls) == 3:
                break
            threading.Event().wait(0.01)
        engine.stop()
        self.assertEqual(calls, [0, 1, 2])

    def test_releasing_the_engine_while_its_worker_runs(self):
        started = threading.Event()
        delivered = []

        def callback(data, *pixels):
            started.set()
            delivered.append(data)

        engine = qv_ar_engine.create_marker_engine(support.SETTINGS)
        engine.set_result_callback(callback)
        engine.start()
        engine.input_data(support.WIDTH, support.HEIGHT, self.records[0], self.points, [], [], data="first")
        self.assertTrue(started.wait(10))
        for record in self.records:
            engine.input_data(support.WIDTH, support.HEIGHT, record, self.points, self.lines_a, self.lines_b)
        del engine
        gc.collect()
        self.assertEqual(delivered[0], "first")


if __name__ == "__main__":
    unittest.main()
