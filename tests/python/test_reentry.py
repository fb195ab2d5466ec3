"""Calls made from an engine's own result callback either work or raise
RuntimeError at once; none waits for the thread that runs the callback, also
while the host waits in the engine for that thread. Each case runs in a fresh
interpreter with a timeout, so that a call that waits for ever fails the test
instead of hanging the suite."""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import support

# How long one call from the callback may take, and how long a whole case may
# run before it counts as hung (it loads the sample and runs a few frames). A
# call that waits for the thread running the callback never returns, so the
# limit only has to be far above what a working call takes on a loaded
# machine (a few milliseconds on an idle one).
CALL_LIMIT_S = 10.0
CASE_TIMEOUT_S = 180

PRELUDE = textwrap.dedent("""
    import json, sys, threading, time
    sys.path.insert(0, {test_dir!r})
    import numpy as np
    import qv_ar_engine, support
    qv_ar_engine.set_diagnostics("silent")
    records = support.flight_records()[:4]
    W, H = support.WIDTH, support.HEIGHT
    outcome = {{}}
    called = threading.Event()

    def attempt(call):
        start = time.monotonic()
        try:
            value = call()
            outcome["result"] = "returned"
            outcome["value"] = repr(value)
        except RuntimeError as error:
            outcome["result"] = "RuntimeError"
            outcome["value"] = str(error)
        outcome["seconds"] = time.monotonic() - start
""")

# The 2D AR engine: the first frame's callback waits until the host is inside
# the next asynchronous frame_process (host_busy True) or idle, then calls.
AR_CASE = PRELUDE + textwrap.dedent("""
    engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
    calls = {{
        "set_zone_widths": lambda: engine.set_zone_widths(5, 10),
        "frame_process(True)": lambda: engine.frame_process(True, W, H, records[1]),
        "locate_targets": lambda: engine.locate_targets([[10, 20, 30, 40]], W, H, records[1]),
        "push_frame": lambda: engine.push_frame(W, H, records[1]),
        "set_target_snapping": lambda: engine.set_target_snapping(True),
        "set_targets": lambda: engine.set_targets([[10, 20, 30, 40]]),
    }}
    first = [True]

    def callback(data, *pixels):
        if not first[0]:
            return
        first[0] = False
        called.set()
        time.sleep(0.3)  # the host is in its next call by now (or idle)
        attempt(calls[{call!r}])

    engine.set_result_callback(callback)
    engine.start(False)
    accepted, _, _ = engine.frame_process(False, W, H, records[0])
    if {host_busy!r}:
        engine.frame_process(False, W, H, records[1])
    else:
        called.wait(10)
        time.sleep(0.6)
    engine.stop()
    print(json.dumps(outcome))
""")

# The marker engine: the first input's callback waits until the host is
# inside its next input_data (host_busy True) or idle, then calls.
MARKER_CASE = PRELUDE + textwrap.dedent("""
    engine = qv_ar_engine.create_marker_engine(support.SETTINGS)
    points = np.array([[11.3935, 47.2683, 80.0]])
    calls = {{
        "compute_markers": lambda: engine.compute_markers(W, H, records[1], points, [], []),
        "locate_pixel": lambda: engine.locate_pixel(W, H, records[1], (960, 540)),
    }}
    first = [True]

    def callback(data, *pixels):
        if not first[0]:
            return
        first[0] = False
        called.set()
        time.sleep(0.3)
        attempt(calls[{call!r}])

    engine.set_result_callback(callback)
    engine.start()
    engine.input_data(W, H, records[0], points, [], [])
    called.wait(10)
    if {host_busy!r}:
        engine.input_data(W, H, records[1], points, [], [])
    else:
        time.sleep(0.6)
    engine.stop()
    print(json.dumps(outcome))
""")


def run_case(template, call, host_busy):
    script = template.format(test_dir=os.path.dirname(os.path.abspath(__file__)), call=call, host_busy=host_busy)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=CASE_TIMEOUT_S, env=dict(os.environ))
    if result.returncode != 0:
        raise AssertionError(f"the case ended with status {result.returncode}: {result.stderr}")
    return json.loads(result.stdout.strip().splitlines()[-1])


class CallsFromTheCallbackTest(unittest.TestCase):
    def check(self, template, cases):
        for call, host_busy, expected in cases:
            with self.subTest(call=call, host_busy=host_busy):
                outcome = run_case(template, call, host_busy)
                self.assertEqual(outcome.get("result"), expected, outcome)
                self.assertLess(outcome["seconds"], CALL_LIMIT_S, outcome)
                if expected == "RuntimeError":
                    self.assertIn("own result callback", outcome["value"])

    def test_2d_ar_engine_while_the_host_waits_in_the_next_frame(self):
        self.check(AR_CASE, [
            ("set_zone_widths", True, "returned"),
            ("frame_process(True)", True, "returned"),
            ("locate_targets", True, "returned"),
            ("push_frame", True, "RuntimeError"),
            ("set_target_snapping", True, "returned"),
            ("set_targets", True, "returned"),
        ])

    def test_2d_ar_engine_while_the_host_is_idle(self):
        self.check(AR_CASE, [
            ("push_frame", False, "returned"),
            ("set_zone_widths", False, "returned"),
        ])

    def test_marker_engine_while_the_host_is_in_input_data(self):
        self.check(MARKER_CASE, [
            ("compute_markers", True, "RuntimeError"),
            ("locate_pixel", True, "RuntimeError"),
        ])

    def test_marker_engine_while_the_host_is_idle(self):
        self.check(MARKER_CASE, [
            ("compute_markers", False, "returned"),
            ("locate_pixel", False, "returned"),
        ])

    def test_returned_values_are_the_engines_answers(self):
        refused = run_case(AR_CASE, "frame_process(True)", True)
        # Refused because the worker runs: the report says so, not the
        # callback's own frame.
        self.assertTrue(refused["value"].startswith(
            "FrameResult(accepted=False, overlay=None, report=FrameReport(status=<FrameStatus.WRONG_MODE: 4>"),
            refused["value"])
        stored = run_case(AR_CASE, "set_zone_widths", True)
        self.assertEqual(stored["value"], "True")
        pushed = run_case(AR_CASE, "push_frame", False)
        self.assertEqual(pushed["value"], "True")
        located = run_case(MARKER_CASE, "locate_pixel", False)
        self.assertTrue(located["value"].startswith("array(["), located)


# A daemon thread inside frame_process when the interpreter exits; with
# callback True the engine's worker also calls a Python result callback for
# every frame.
EXIT_CASE = textwrap.dedent("""
    import sys, threading, time
    sys.path.insert(0, {test_dir!r})
    import logging
    import qv_ar_engine, support
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG)
    qv_ar_engine.set_diagnostics({diagnostics!r})
    records = support.flight_records()[:12]
    engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
    if {callback!r}:
        engine.set_result_callback(lambda data, *pixels: None)
    engine.start({synchronous!r})
    inside = threading.Event()

    def frames():
        while True:
            for record in records:
                inside.set()
                engine.frame_process({synchronous!r}, support.WIDTH, support.HEIGHT, record)

    threading.Thread(target=frames, daemon=True).start()
    inside.wait(10)
    time.sleep(0.02)
    print("leaving", flush=True)
""")

# Daemon threads decoding KLV packets (the GIL released around the library)
# when the interpreter exits.
KLV_EXIT_CASE = textwrap.dedent("""
    import threading, time
    from qv_ar_engine import klv
    packet_set = klv.UasDatalinkSet()
    packet_set.platform_heading = 12.5
    packet_set.sensor_latitude = 47.2
    packet = klv.encode_uas_datalink_set(packet_set)
    inside = threading.Event()

    def decode():
        while True:
            inside.set()
            klv.scan_uas_datalink_sets(packet * 20)
            klv.decode_uas_datalink_set(packet)

    for _ in range(2):
        threading.Thread(target=decode, daemon=True).start()
    inside.wait(10)
    time.sleep(0.02)
    print("leaving", flush=True)
""")

# Runs of each case, all at the same time: a crash at exit depends on where
# the daemon thread is when the interpreter finalizes, which differs from run
# to run.
EXIT_RUNS = 20


# Python 3.11 ends a daemon thread that takes the GIL back during finalization
# with a forced unwind, which releases its call's arguments without the GIL;
# the thread sanitizer reports that release (and makes it the exit status).
# What this test is for, an exit without SIGABRT or SIGSEGV, the normal and the
# address-sanitizer builds check.
@unittest.skipIf("libtsan" in os.environ.get("LD_PRELOAD", ""),
                 "the thread sanitizer reports the interpreter's own ending of daemon threads")
class InterpreterExitTest(unittest.TestCase):
    def check_exits(self, script):
        """Runs script EXIT_RUNS times at once; each prints "leaving" and exits with status 0."""
        # The logging cases write many lines: into files, so that no run
        # waits for its pipe to be read.
        logs = [tempfile.TemporaryFile() for _ in range(EXIT_RUNS)]
        runs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=log, text=True,
                                 env=dict(os.environ))
                for log in logs]
        statuses = []
        for run, log in zip(runs, logs):
            try:
                stdout, _ = run.communicate(timeout=CASE_TIMEOUT_S)
                statuses.append(run.returncode)
            except subprocess.TimeoutExpired:
                run.kill()
                stdout, _ = run.communicate()
                statuses.append("timed out")
            log.seek(0)
            stderr = log.read().decode(errors="replace")
            log.close()
            self.assertIn("leaving", stdout, stderr[-2000:])
        self.assertEqual(statuses, [0] * EXIT_RUNS)

    def test_exit_with_daemon_threads_decoding_klv_ends_normally(self):
        self.check_exits(KLV_EXIT_CASE)

    def test_exit_with_a_daemon_thread_inside_a_frame_ends_normally(self):
        # With 'logging' the library's lines (the worker's too) are on their
        # way into Python while the interpreter shuts down; an asynchronous
        # frame_process waits for the worker, which runs the callback.
        cases = [
            (True, "silent", False),
            (False, "silent", False),
            (True, "logging", False),
            (False, "logging", False),
            (False, "logging", True),
        ]
        test_dir = os.path.dirname(os.path.abspath(__file__))
        for synchronous, diagnostics, callback in cases:
            with self.subTest(synchronous=synchronous, diagnostics=diagnostics, callback=callback):
                script = EXIT_CASE.format(test_dir=test_dir, synchronous=synchronous, diagnostics=diagnostics,
                                          callback=callback)
                self.check_exits(script)


if __name__ == "__main__":
    unittest.main()
