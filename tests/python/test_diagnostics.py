"""The library's diagnostic lines go to standard output by default; the module
sends them to Python's logging or drops them."""

import logging
import os
import subprocess
import sys
import textwrap
import threading
import unittest

import qv_ar_engine
import support

# One frame through the 2D AR engine, synchronously, after the given setup.
SCRIPT = textwrap.dedent("""
    import logging, sys
    sys.path.insert(0, {test_dir!r})
    import qv_ar_engine, support
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="LOG %(name)s %(message)s")
    {setup}
    engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
    engine.start(True)
    accepted, _, _ = engine.frame_process(True, support.WIDTH, support.HEIGHT, support.flight_records()[0])
    print("accepted", accepted, qv_ar_engine.diagnostics(), flush=True)
""")

LIBRARY_LINE = "frameProcess:frameStream:begin!"


def run_frame(setup):
    script = SCRIPT.format(test_dir=os.path.dirname(os.path.abspath(__file__)), setup=setup)
    return subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True,
                          env=dict(os.environ), timeout=120)


class DiagnosticsTest(unittest.TestCase):
    def test_targets(self):
        cases = [
            # setup, stdout has library lines, stderr has log records of them
            ("", True, False),
            ("qv_ar_engine.set_diagnostics('stdout')", True, False),
            ("qv_ar_engine.set_diagnostics('silent')", False, False),
            ("qv_ar_engine.set_diagnostics('logging')", False, True),
            ("qv_ar_engine.set_diagnostics('logging'); qv_ar_engine.set_diagnostics('stdout')", True, False),
        ]
        for setup, on_stdout, logged in cases:
            with self.subTest(setup=setup):
                result = run_frame(setup)
                self.assertIn("accepted True", result.stdout)
                self.assertEqual(LIBRARY_LINE in result.stdout, on_stdout, result.stdout)
                self.assertEqual(f"LOG qv_ar_engine {LIBRARY_LINE}" in result.stderr, logged, result.stderr)
                # Every library line is whole: no fragments left on either stream.
                for line in result.stdout.splitlines():
                    self.assertFalse(line.startswith("LOG"), line)

    def test_lines_of_the_worker_thread_reach_logging_from_that_thread(self):
        qv_ar_engine.set_diagnostics("logging")
        try:
            self.assertEqual(qv_ar_engine.diagnostics(), "logging")
            engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
            engine.start(False)
            with self.assertLogs("qv_ar_engine", logging.DEBUG) as logs:
                accepted, _, _ = engine.frame_process(False, support.WIDTH, support.HEIGHT,
                                                  support.flight_records()[0])
                engine.stop()
            self.assertTrue(accepted)
            threads = {record.thread for record in logs.records}
            self.assertIn(threading.get_ident(), threads)
            self.assertGreater(len(threads), 1, "no line came from the worker thread")
            self.assertTrue(all(record.levelno == logging.DEBUG for record in logs.records))
            self.assertTrue(all("\n" not in record.getMessage() for record in logs.records))
        finally:
            qv_ar_engine.set_diagnostics("silent")
        with self.assertRaises(ValueError):
            qv_ar_engine.set_diagnostics("file")


if __name__ == "__main__":
    unittest.main()
