"""The GIL is released while the library computes: another Python thread runs
during the calls."""

import sys
import threading
import time
import unittest

import numpy as np

import qv_ar_engine
import support


class Counter:
    """A thread that counts while it holds the GIL and gives it up after each step."""

    def __init__(self):
        self.count = 0
        self._running = True
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while self._running:
            self.count += 1
            time.sleep(0)

    def __enter__(self):
        # No switching by interval: the counter gets the GIL only when the
        # main thread gives it up, and the main thread gives it up only
        # inside the library's calls.
        self._interval = sys.getswitchinterval()
        sys.setswitchinterval(1000.0)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._running = False
        sys.setswitchinterval(self._interval)
        self._thread.join()


class GilTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.record = support.flight_records()[0]
        cls.ar = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        cls.ar.set_zone_widths(support.ZONE_WIDTH_A, support.ZONE_WIDTH_B)
        cls.ar.start(True)
        cls.marker = qv_ar_engine.create_marker_engine(support.SETTINGS)
        random = np.random.default_rng(7)
        cls.points = np.column_stack([11.39 + random.uniform(0, 0.01, 100000), 47.26 + random.uniform(0, 0.01, 100000),
                                      np.full(100000, 80.0)])

    def assertOtherThreadRuns(self, call):
        # On a loaded machine the other thread may not be scheduled during
        # many calls; with the GIL held it could never run during any.
        deadline = time.monotonic() + 10.0
        calls = 0
        with Counter() as counter:
            while time.monotonic() < deadline:
                before = counter.count
                call()
                calls += 1
                if counter.count != before:
                    return
        self.fail(f"no other thread ran during {calls} calls in 10 s")

    def test_calls_release_the_gil(self):
        w, h, record = support.WIDTH, support.HEIGHT, self.record
        # Calls long enough for the waiting thread to wake up within one
        # (locate_pixel's few microseconds are over before it does, and the main
        # thread takes the free GIL back first).
        calls = {
            "frame_process": lambda: self.ar.frame_process(True, w, h, record),
            "compute_markers": lambda: self.marker.compute_markers(w, h, record, self.points, [], []),
        }
        for name, call in calls.items():
            with self.subTest(call=name):
                self.assertOtherThreadRuns(call)


if __name__ == "__main__":
    unittest.main()
