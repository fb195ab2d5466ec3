/*
 * Creates the named-tuple types that results are returned in and builds instances of them.
 * bindResultTypes makes each type once, adds it to the module and keeps a pointer to it in a
 * global. The make functions call those types with positional values, so they work only after
 * bindResultTypes has run, and their argument order must match the field names given there.
 * addNamedTuple and addIntEnum create further types for other callers. All of it handles Python
 * objects and needs the GIL.
 */
#include "ResultTypes.h"

namespace qvpy {
namespace {

// The types, created once at import and kept for the whole process.
PyObject* gFrameOverlay = nullptr;
// Raw pointers, because a global py::object would drop its reference in a static destructor, when
// the interpreter may already be gone.
PyObject* gMarkerPixels = nullptr;
PyObject* gTargetLocations = nullptr;
PyObject* gPolylinePixels = nullptr;
PyObject* gFrameResult = nullptr;

// namedtuple splits `fields` at the blanks, and that order becomes the order of the positional
// arguments. The module attribute holds one reference and release() leaves another that is not
// dropped, so the pointer stays valid even if the attribute is deleted.
PyObject* namedTuple(py::module_& module, const char* name, const char* fields, const char* doc) {
    py::object type = py::module_::import("collections").attr("namedtuple")(name, fields);
    // Pickle looks a type up by module and name, so this must name the module that carries the
    // attribute.
    type.attr("__module__") = module.attr("__name__");
    type.attr("__doc__") = doc;
    module.attr(name) = type;
    return type.release().ptr();
}

}  // namespace

// The returned object adds a reference on top of the released one. A caller may therefore drop it
// at once and keep just the pointer, as bindSettings does.
py::object addIntEnum(py::module_& module, const char* name, const py::list& members, const char* doc) {
    py::object type = py::module_::import("enum").attr("IntEnum")(name, members,
                                                                   py::arg("module") = module.attr("__name__"));
    type.attr("__doc__") = doc;
    module.attr(name) = type;
    // Kept for the whole process, as the named tuples.
    return py::reinterpret_borrow<py::object>(type.release());
}

// The handle carries no reference of its own for the caller to release.
py::handle addNamedTuple(py::module_& module, const char* name, const char* fields, const char* doc) {
    return namedTuple(module, name, fields, doc);
}

void bindResultTypes(py::module_& module) {
    gFrameOverlay = namedTuple(module, "FrameOverlay", "points lines zones_a zones_b",
                               "The 2D AR engine's overlay of one frame: points, an (N, 2) int32 array of "
                               "(column, row), one pixel per point feature that projects; lines, one (M, 2) "
                               "int32 array per line string or polygon ring of the dataset, in dataset order "
                               "(possibly empty); zones_a and zones_b, one (M, 2) int32 array per zone ring; "
                               "lines and zones as PolylineSequence objects (PolylinePixels with flat=True).");
    gMarkerPixels = namedTuple(module, "MarkerPixels", "points lines_a lines_b",
                               "The marker engine's pixels of one frame: points, an (N, 2) int32 array of "
                               "(column, row); lines_a and lines_b, PolylineSequence objects of one (M, 2) int32 "
                               "array per input polyline.");
    gPolylinePixels = namedTuple(module, "PolylinePixels", "pixels offsets",
                                 "Polylines in one piece: pixels, an (N, 2) int32 array of every polyline's "
                                 "(column, row) one after the other; offsets, an (M + 1,) int64 array: polyline i "
                                 "is pixels[offsets[i]:offsets[i + 1]].");
    gTargetLocations = namedTuple(module, "TargetLocations", "positions zones",
                                  "Ground positions of target boxes: positions, an (N, 3) float64 array of "
                                  "longitude (degrees), latitude (degrees), height (metres) of each box's "
                                  "top-left corner, NaN where its ray misses the ground; zones, an (N,) int32 "
                                  "array: 0 no zone, 1 zone A, 2 zone B (and not A).");
    gFrameResult = namedTuple(module, "FrameResult", "accepted overlay report",
                              "What frame_process returns for one frame: accepted, False when the frame was "
                              "refused (intake disabled, queue full, or a call that does not fit the engine's "
                              "mode); overlay, a FrameOverlay when the frame's pose passed the engine's check, "
                              "else None; report, the FrameReport that says what became of the frame and why.");
}

py::object makeFrameOverlay(py::object points, py::object lines, py::object zonesA, py::object zonesB) {
    return py::handle(gFrameOverlay)(points, lines, zonesA, zonesB);
}

py::object makeMarkerPixels(py::object points, py::object linesA, py::object linesB) {
    return py::handle(gMarkerPixels)(points, linesA, linesB);
}

py::object makePolylinePixels(py::object pixels, py::object offsets) {
    return py::handle(gPolylinePixels)(pixels, offsets);
}

// The flag becomes a Python bool, while the two objects are passed on as they come. A missing
// overlay must arrive as None, since pybind11 refuses a null object as an argument.
py::object makeFrameResult(bool accepted, py::object overlay, py::object report) {
    return py::handle(gFrameResult)(accepted, overlay, report);
}

py::object makeTargetLocations(py::object positions, py::object zones) {
    return py::handle(gTargetLocations)(positions, zones);
}

}  // namespace qvpy
