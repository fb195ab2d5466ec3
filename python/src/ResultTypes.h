#pragma once

// The named tuples the engines return: FrameOverlay, MarkerPixels and
// TargetLocations.

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// Creates a named-tuple type `name` with the blank-separated `fields`, adds
/// it to the module and returns it (kept for the whole process).
py::handle addNamedTuple(py::module_& module, const char* name, const char* fields, const char* doc);

/// Creates the three named-tuple types and adds them to the module.
void bindResultTypes(py::module_& module);

/// FrameOverlay(points, lines, zonesA, zonesB).
py::object makeFrameOverlay(py::object points, py::object lines, py::object zonesA, py::object zonesB);

/// MarkerPixels(points, linesA, linesB).
py::object makeMarkerPixels(py::object points, py::object linesA, py::object linesB);

/// PolylinePixels(pixels, offsets).
py::object makePolylinePixels(py::object pixels, py::object offsets);

/// TargetLocations(positions, zones).
py::object makeTargetLocations(py::object positions, py::object zones);

}  // namespace qvpy
