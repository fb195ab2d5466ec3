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


# A host's own C++ output after a run with targets and snapping: written to
# std::cout through libstdc++ itself (the library's and the module's stream).
HOST_STREAM_SCRIPT = textwrap.dedent("""
    import ctypes, sys
    sys.path.insert(0, {test_dir!r})
    import qv_ar_engine, support
    qv_ar_engine.set_diagnostics({target!r})
    engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
    engine.set_target_snapping(True)
    engine.set_targets([[900, 500, 40, 30]])
    engine.start(True)
    for record in support.flight_records()[:3]:
        engine.frame_process(True, support.WIDTH, support.HEIGHT, record)
    engine.stop()
    process = ctypes.CDLL("libstdc++.so.6")
    cout = ctypes.c_void_p.in_dll(process, "_ZSt4cout")
    write = process._ZNSo5writeEPKcl
    write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_long]
    write.restype = ctypes.c_void_p
    put_double = process._ZNSolsEd
    put_double.argtypes = [ctypes.c_void_p, ctypes.c_double]
    put_double.restype = ctypes.c_void_p
    flush = process._ZNSo5flushEv
    flush.argtypes = [ctypes.c_void_p]
    stream = ctypes.addressof(cout)
    write(stream, b"host says ", 10)
    put_double(stream, 1.5)
    write(stream, b"\\n", 1)
    flush(stream)
""")


class HostStreamTest(unittest.TestCase):
    def test_the_hosts_std_cout_keeps_its_text_and_format(self):
        for target in ("silent", "logging"):
            with self.subTest(target=target):
                script = HOST_STREAM_SCRIPT.format(test_dir=os.path.dirname(os.path.abspath(__file__)),
                                                   target=target)
                result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                        env=dict(os.environ), timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                # Nothing of the library's, and the host's line as it wrote it.
                self.assertEqual(result.stdout, "host says 1.5\n")


class SwitchingWhileComputingTest(unittest.TestCase):
    def test_targets_switch_while_the_worker_writes(self):
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.start(False)
        records = support.flight_records()[:40]
        results = []
        finished = threading.Event()

        def frames():
            try:
                for record in records:
                    results.append(engine.frame_process(False, support.WIDTH, support.HEIGHT, record).accepted)
            finally:
                finished.set()

        worker = threading.Thread(target=frames)
        try:
            with self.assertLogs("qv_ar_engine", logging.DEBUG) as logs:
                worker.start()
                while not finished.is_set():
                    qv_ar_engine.set_diagnostics("logging")
                    qv_ar_engine.set_diagnostics("silent")
                qv_ar_engine.set_diagnostics("logging")
                engine.frame_process(False, support.WIDTH, support.HEIGHT, records[0])
            worker.join(30)
        finally:
            qv_ar_engine.set_diagnostics("silent")
            engine.stop()
        self.assertEqual(results, [True] * len(records))
        self.assertTrue(all("\n" not in record.getMessage() for record in logs.records))

    def test_lines_wait_for_a_thread_that_holds_the_gil(self):
        # The main thread keeps the GIL inside one long call of C code while
        # the worker writes its lines: they are logged once it lets go.
        qv_ar_engine.set_diagnostics("logging")
        engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
        engine.start(False)
        try:
            with self.assertLogs("qv_ar_engine", logging.DEBUG) as logs:
                for record in support.flight_records()[:5]:
                    self.assertTrue(engine.push_frame(support.WIDTH, support.HEIGHT, record))
                    sorted(range(2_000_000), key=lambda value: -value)
                engine.stop()
        finally:
            qv_ar_engine.set_diagnostics("silent")
        worker_lines = [record for record in logs.records if record.thread != threading.get_ident()]
        self.assertGreaterEqual(len(worker_lines), 5)
