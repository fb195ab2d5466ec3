"""The module speaks Python: snake_case functions, methods, parameters and
attributes, CapWords classes, UPPER_CASE constants and enum members; help()
shows no camelCase name; statuses are IntEnums; the engines are context
managers; the version is the library's."""

import enum
import inspect
import os
import pydoc
import re
import unittest

import qv_ar_engine
from qv_ar_engine import _core, klv
import support

CAMEL_CASE = re.compile(r"\b[a-z]+[A-Z]\w*\b")
SNAKE_CASE = re.compile(r"^_*[a-z][a-z0-9_]*$")
CAP_WORDS = re.compile(r"^[A-Z][A-Za-z0-9]*$")
UPPER_CASE = re.compile(r"^[A-Z][A-Z0-9_]*$")


def parameter_names(function):
    """Parameter names of a pybind11 function, from its signature line(s)."""
    names = []
    for line in (function.__doc__ or "").splitlines():
        match = re.match(r"^(?:\d+\. )?\w+\((.*)\) ->", line)
        if match:
            names += [part.split(":")[0].strip() for part in match.group(1).split(", ")]
    return [name for name in names if name and name not in ("self", "*", "*args", "**kwargs")]


class NamingTest(unittest.TestCase):
    def test_help_shows_no_camel_case_name(self):
        for module in (qv_ar_engine, klv, _core):
            with self.subTest(module=module.__name__):
                text = pydoc.render_doc(module, renderer=pydoc.plaintext)
                self.assertIn("create_2d_ar_engine" if module is not klv else "decode_uas_datalink_set", text)
                self.assertEqual(sorted(set(CAMEL_CASE.findall(text))), [])

    def test_every_public_name_follows_pep_8(self):
        for name in dir(_core):
            if name.startswith("_"):
                continue
            value = getattr(_core, name)
            with self.subTest(name=name):
                if inspect.isclass(value):
                    self.assertRegex(name, CAP_WORDS)
                    members = [member for member in vars(value) if not member.startswith("_")]
                    for member in members:
                        attribute = getattr(value, member)
                        if isinstance(attribute, enum.Enum) or isinstance(attribute, (int, float)):
                            self.assertRegex(member, UPPER_CASE)
                        else:
                            self.assertRegex(member, SNAKE_CASE)
                            if callable(attribute) and not isinstance(attribute, type):
                                for parameter in parameter_names(attribute):
                                    self.assertRegex(parameter, SNAKE_CASE, f"{name}.{member}")
                    for field in getattr(value, "_fields", ()):
                        self.assertRegex(field, SNAKE_CASE)
                elif callable(value):
                    self.assertRegex(name, SNAKE_CASE)
                    for parameter in parameter_names(value):
                        self.assertRegex(parameter, SNAKE_CASE, name)
                else:
                    self.assertRegex(name, UPPER_CASE)

    def test_statuses_are_int_enums(self):
        self.assertTrue(issubclass(qv_ar_engine.RayOutcome, enum.IntEnum))
        self.assertTrue(issubclass(klv.DecodeStatus, enum.IntEnum))
        self.assertEqual([member.name for member in klv.DecodeStatus],
                         ["OK", "TRUNCATED", "WRONG_KEY", "BAD_LENGTH", "BAD_ITEM", "NO_CHECKSUM", "BAD_CHECKSUM"])
        self.assertIs(klv.decode_uas_datalink_set(b"").status, klv.DecodeStatus.TRUNCATED)

    def test_version_is_the_librarys(self):
        with open(os.path.join(support.SOURCE_DIR, "CMakeLists.txt")) as file:
            declared = re.search(r"project\(qv_ar_engine VERSION (\S+)", file.read()).group(1)
        self.assertEqual(qv_ar_engine.__version__, declared)


class ContextManagerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.quiet()
        cls.record = support.flight_records()[0]

    def test_leaving_the_block_stops_the_2d_ar_engine(self):
        for raised in (False, True):
            with self.subTest(raised=raised):
                engine = qv_ar_engine.create_2d_ar_engine(support.DATASET, support.SETTINGS)
                try:
                    with engine as entered:
                        self.assertIs(entered, engine)
                        engine.start(False)
                        self.assertTrue(engine.push_frame(support.WIDTH, support.HEIGHT, self.record))
                        if raised:
                            raise KeyError("host")
                except KeyError:
                    self.assertTrue(raised)
                # Stopped: intake is disabled and the worker is gone.
                self.assertFalse(engine.push_frame(support.WIDTH, support.HEIGHT, self.record))
                accepted, overlay, report = engine.frame_process(False, support.WIDTH, support.HEIGHT,
                                                                 self.record)
                self.assertEqual((accepted, overlay), (False, None))
                self.assertIs(report.status, qv_ar_engine.FrameStatus.NOT_STARTED)

    def test_leaving_the_block_stops_the_marker_engine(self):
        delivered = []
        with qv_ar_engine.create_marker_engine(support.SETTINGS) as engine:
            engine.set_result_callback(lambda data, *pixels: delivered.append(data))
            engine.start()
            self.assertTrue(engine.input_data(support.WIDTH, support.HEIGHT, self.record, [[11.39, 47.26, 80.0]],
                                              [], [], data="first"))
        self.assertFalse(engine.input_data(support.WIDTH, support.HEIGHT, self.record, [[11.39, 47.26, 80.0]], [], []))
        # stop lets the worker finish the input it holds; the queue may keep
        # the rest for a later start.
        self.assertLessEqual(delivered, ["first"])


if __name__ == "__main__":
    unittest.main()
