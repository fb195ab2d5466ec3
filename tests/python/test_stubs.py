"""The type stubs describe the module as it is: every public class, function
and method of the extension has a stub, and every stub names something the
extension has, with the same parameter names."""

import ast
import inspect
import os
import re
import unittest

import qv_ar_engine
from qv_ar_engine import _core


def stub_tree():
    path = os.path.join(os.path.dirname(_core.__file__), "_core.pyi")
    with open(path) as file:
        return ast.parse(file.read())


def public(names):
    return {name for name in names if not name.startswith("_")}


def runtime_parameters(function):
    """Parameter names of a pybind11 function, from its signature line."""
    match = re.match(r"\w+\((.*)\) ->", function.__doc__.splitlines()[0])
    names = []
    for part in match.group(1).split(", "):
        name = part.split(":")[0].strip()
        if name and name not in ("self", "*"):
            names.append(name)
    return names


def stub_parameters(node):
    arguments = node.args.args + node.args.kwonlyargs
    return [argument.arg for argument in arguments if argument.arg != "self"]


class StubTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = stub_tree()
        cls.classes = {node.name: node for node in cls.tree.body if isinstance(node, ast.ClassDef)}
        cls.functions = {node.name: node for node in cls.tree.body if isinstance(node, ast.FunctionDef)}
        cls.names = set(cls.classes) | set(cls.functions)
        for node in cls.tree.body:
            if isinstance(node, ast.AnnAssign):
                cls.names.add(node.target.id)

    def test_every_public_name_has_a_stub(self):
        self.assertLessEqual(public(dir(_core)), self.names)
        self.assertLessEqual(set(qv_ar_engine.__all__) - {"klv"}, public(dir(_core)))
        self.assertLessEqual(set(qv_ar_engine.klv.__all__), public(dir(_core)))

    def test_methods_and_parameters_match(self):
        for class_name in ("ArEngine", "MarkerEngine", "TelemetryRecord", "CameraImage", "CameraSensor",
                           "ElevationModel"):
            runtime_class = getattr(_core, class_name)
            stub = self.classes[class_name]
            stub_members = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
            self.assertEqual(public(vars(runtime_class)), public(stub_members), class_name)
            for name, node in stub_members.items():
                member = inspect.getattr_static(runtime_class, name)
                if isinstance(member, property) or name.startswith("__"):
                    continue
                with self.subTest(method=f"{class_name}.{name}"):
                    function = getattr(runtime_class, name)
                    self.assertEqual(runtime_parameters(function), stub_parameters(node))
        for name, node in self.functions.items():
            with self.subTest(function=name):
                self.assertEqual(runtime_parameters(getattr(_core, name)), stub_parameters(node))

    def test_result_tuples_have_the_stubs_fields(self):
        tuples = [name for name, node in self.classes.items()
                  if any(isinstance(base, ast.Name) and base.id == "NamedTuple" for base in node.bases)]
        self.assertLessEqual({"FrameOverlay", "MarkerPixels", "TargetLocations", "DecodedPacket", "BufferScan",
                              "FrameFootprint", "DatasetVertices", "PolylinePixels", "FrameReport", "FrameResult",
                              "TelemetryConversion"}, set(tuples))
        for name in tuples:
            fields = [node.target.id for node in self.classes[name].body if isinstance(node, ast.AnnAssign)]
            self.assertEqual(list(getattr(_core, name)._fields), fields, name)

    def test_enums_have_the_stubs_members(self):
        for name in ("RayOutcome", "DecodeStatus", "FrameStatus", "HeightDatum", "RecordHeights",
                     "EarthModel"):
            members = {node.targets[0].id: node.value.value for node in self.classes[name].body
                       if isinstance(node, ast.Assign)}
            runtime = getattr(_core, name)
            self.assertEqual({member.name: int(member) for member in runtime}, members, name)


if __name__ == "__main__":
    unittest.main()
