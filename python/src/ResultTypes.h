#pragma once

// The named tuples the engines return (FrameOverlay, MarkerPixels,
// TargetLocations, ...) and the module's enum types.

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// Creates a named-tuple type `name` with the blank-separated `fields`, adds
/// it to the module and returns it (kept for the whole process).
py::handle addNamedTuple(py::module_& module, const char* name, const char* fields, const char* doc);

/// Creates an enum.IntEnum type `name` with the (name, value) pairs
/// `members`, adds it to the module and returns it (kept for the whole
/// process).
py::object addIntEnum(py::module_& module, const char* name, const py::list& members, const char* doc);

/// Creates the three named-tuple types and adds them to the module.
void bindResultTypes(py::module_& module);

/// FrameOverlay(points, lines, zones_a, zones_b).
py::object makeFrameOverlay(py::object points, py::object lines, py::object zonesA, py::object zonesB);

/// MarkerPixels(points, lines_a, lines_b).
py::object makeMarkerPixels(py::object points, py::object linesA, py::object linesB);

/// PolylinePixels(pixels, offsets).
py::object makePolylinePixels(py::object pixels, py::object offsets);

/// TargetLocations(positions, zones).
py::object makeTargetLocations(py::object positions, py::object zones);

/// FrameResult(accepted, overlay, report): what frame_process returns.
py::object makeFrameResult(bool accepted, py::object overlay, py::object report);

}  // namespace qvpy
