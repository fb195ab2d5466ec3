/*
 * Exposes the library's ground footprint calculation and vector dataset reader to Python. Both
 * follow the same path: arguments become C++ values while the GIL is held, the library works with
 * the GIL released, and the results are copied into numpy arrays and wrapped in a named tuple once
 * it is held again. The two tuple types are created by bindFootprint() and kept in file-level
 * pointers, so it has to run before either function is called.
 */
#include "FootprintBinding.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <pybind11/numpy.h>

#include "ArEngineBinding.h"
#include "EngineSupport.h"
#include "PixelArrays.h"
#include "ResultTypes.h"
#include "qv_ar_engine/GroundFootprint.h"
#include "qv_ar_engine/VectorDataset.h"

namespace qvpy {
namespace {

// The named tuples of the results, created at import.
PyObject* gFrameFootprint = nullptr;
PyObject* gDatasetVertices = nullptr;

// Copies the vertices into an array that owns its memory, so the vector may go away afterwards.
// The unchecked accessor tests the number of dimensions once and no index after that, so the loop
// bound must stay equal to the first dimension. An empty list gives shape (0, 3).
py::array vertexArray(const std::vector<qvar::Vertex3>& vertices) {
    const auto count = static_cast<py::ssize_t>(vertices.size());
    py::array_t<double> array(std::vector<py::ssize_t>{count, 3});
    auto value = array.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < count; ++i) {
        value(i, 0) = vertices[static_cast<std::size_t>(i)].x;
        value(i, 1) = vertices[static_cast<std::size_t>(i)].y;
        value(i, 2) = vertices[static_cast<std::size_t>(i)].z;
    }
    return array;
}

// A list rather than one array, because the lines differ in length: lines of 2 and 4 vertices give
// shapes (2, 3) and (4, 3).
py::list vertexArrays(const std::vector<std::vector<qvar::Vertex3>>& lines) {
    py::list arrays;
    for (const auto& line : lines) {
        arrays.append(vertexArray(line));
    }
    return arrays;
}

// Both paths are converted first, since pathArgument() calls Python's os.fspath and needs the GIL.
// Whether settingsPath is None, not the text of `settings`, picks the library call.
py::object readVertices(const py::object& path, double heightOffset, const py::object& settingsPath) {
    const std::string dataset = pathArgument(path);
    const bool withSettings = !settingsPath.is_none();
    const std::string settings = withSettings ? pathArgument(settingsPath) : std::string();
    qvar::DatasetVertices vertices;
    {
        // Lets other Python threads run during the file reading. Nothing in this block may touch a
        // Python object. If the reader throws, unwinding takes the GIL back before pybind11 turns
        // std::invalid_argument into ValueError.
        py::gil_scoped_release release;
        try {
            vertices = withSettings ? qvar::readDatasetVertices(dataset, heightOffset, settings)
                                    : qvar::readDatasetVertices(dataset, heightOffset);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(trimmedMessage(error.what()));
        }
    }
    // The arguments are positional and must keep the order of the field names given in
    // bindFootprint(); the compiler would not notice a swap.
    return py::handle(gDatasetVertices)(vertexArray(vertices.points), vertexArrays(vertices.lineStrings),
                                        vertexArrays(vertices.rings));
}

// The Python-visible calculator. It owns one library calculator and serialises footprint() calls
// on it, so several Python threads may share an object, though their frames then advance the same
// smoothing.
class FootprintObject {
public:
    FootprintObject(const py::object& settingsPath, double maximumRange) {
        const std::string settings = pathArgument(settingsPath);
        py::gil_scoped_release release;
        try {
            calculator_ = std::make_unique<qvar::FootprintCalculator>(settings, maximumRange);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(trimmedMessage(error.what()));
        }
    }

    py::object footprint(int width, int height, const qvar::TelemetryRecord& telemetry) {
        // Copied while the GIL is still held: `telemetry` refers to an object Python owns, which
        // another thread could change once the GIL is released.
        const qvar::TelemetryRecord record = telemetry;
        qvar::FrameFootprint result;
        {
            py::gil_scoped_release release;
            // Locked only after the GIL is released, so a thread waiting for its turn does not
            // block the interpreter. On leaving the block the lock, declared last, is freed first
            // and the GIL taken back second; no thread therefore waits for the GIL while holding
            // the mutex, which would risk a deadlock.
            std::lock_guard<std::mutex> lock(calls_);
            result = calculator_->footprint(width, height, record);
        }
        // The three arrays share one index: row i of positions, outcomes and clipped describes the
        // same vertex. An outline of 5 points gives shapes (5, 3), (5,) and (5,); an empty one
        // gives arrays of length 0.
        const auto count = static_cast<py::ssize_t>(result.outline.size());
        py::array_t<double> positions(std::vector<py::ssize_t>{count, 3});
        py::array_t<int32_t> outcomes(std::vector<py::ssize_t>{count});
        py::array_t<bool> clipped(std::vector<py::ssize_t>{count});
        auto position = positions.mutable_unchecked<2>();
        auto outcome = outcomes.mutable_unchecked<1>();
        auto cut = clipped.mutable_unchecked<1>();
        for (py::ssize_t i = 0; i < count; ++i) {
            const qvar::GroundPoint& point = result.outline[static_cast<std::size_t>(i)];
            position(i, 0) = point.position.x;
            position(i, 1) = point.position.y;
            position(i, 2) = point.position.z;
            outcome(i) = static_cast<int32_t>(point.outcome);
            cut(i) = point.clipped;
        }
        // A one-dimensional array of 3 values, filled whatever the ray's outcome; the caller reads
        // centreOutcome to know whether it is a ground point.
        py::array_t<double> centre(3);
        auto c = centre.mutable_unchecked<1>();
        c(0) = result.centre.position.x;
        c(1) = result.centre.position.y;
        c(2) = result.centre.position.z;
        return py::handle(gFrameFootprint)(positions, outcomes, clipped, centre,
                                           static_cast<int>(result.centre.outcome));
    }

    bool hasElevationModel() const { return calculator_->hasElevationModel(); }

private:
    // A pointer, so that the calculator can be built in the constructor's body, after the path
    // conversion and with the GIL released. It is set there once and not replaced, so the methods
    // use it without a null check.
    std::unique_ptr<qvar::FootprintCalculator> calculator_;
    // One call at a time: the calculator advances its own telemetry filters.
    std::mutex calls_;
};

}  // namespace

void bindFootprint(py::module_& module) {
    // ptr() hands out the raw pointer without taking a reference, so something else must keep the
    // type alive for as long as footprint() can be called. The order of the field names here is
    // the order footprint() passes its values in.
    gFrameFootprint = addNamedTuple(module, "FrameFootprint", "outline outcomes clipped centre centreOutcome",
                                    "One frame's footprint: outline, an (N, 3) float64 array of longitude "
                                    "(degrees), latitude (degrees), height above mean sea level (metres), the "
                                    "closed polygon of the image border in image order (empty when no part of the "
                                    "frame shows the ground within the maximum range); outcomes, (N,) int32 "
                                    "RAY_* of each vertex's ray; clipped, (N,) bool, the vertices of the cuts; "
                                    "centre, (3,) float64 ground point of the frame centre (NaN when its ray "
                                    "misses the ground); centreOutcome, its RAY_* value.")
                          .ptr();
    gDatasetVertices = addNamedTuple(module, "DatasetVertices", "points lineStrings rings",
                                     "Every vertex list of a dataset in reading order: points, an (N, 3) float64 "
                                     "array; lineStrings and rings, lists of (M, 3) float64 arrays; each row "
                                     "longitude (degrees), latitude (degrees), height (metres).")
                           .ptr();
    module.def("readDatasetVertices", &readVertices, py::arg("path"), py::arg("heightOffset") = 0.0,
               py::arg("settingsPath") = py::none(),
               "Reads a vector dataset's vertices through the same code as the 2D AR engine, heightOffset "
               "(metres) added to every height; with settingsPath, laid on the elevation model that settings "
               "file names, as the 2D AR engine lays its dataset. DatasetVertices(points, lineStrings, rings), "
               "ready as the marker engine's lists. ValueError with the library's message when a file cannot be "
               "read.");
    py::class_<FootprintObject> calculator(
        module, "FootprintCalculator",
        "The part of the ground a frame shows: the footprint polygon of the image border and the ground point of "
        "the frame centre, on the reference ground plane or on the elevation model the camera settings file "
        "names. Each call advances the object's own telemetry smoothing.");
    calculator.def(py::init<const py::object&, double>(), py::arg("settingsPath"),
                   py::arg("maximumRange") = qvar::FootprintCalculator::kDefaultMaximumRange,
                   "Reads the camera settings file (and its elevation model); maximumRange in metres, horizontal "
                   "from the point below the camera. ValueError with the library's message when a file cannot be "
                   "read.");
    calculator.def("footprint", &FootprintObject::footprint, py::arg("width"), py::arg("height"),
                   py::arg("telemetry"),
                   "The footprint of a width x height frame: FrameFootprint(outline (N, 3) float64 of longitude "
                   "(degrees), latitude (degrees), height above mean sea level (metres), closed, in image order; "
                   "outcomes (N,) int32 (RAY_GROUND ...); clipped (N,) bool; centre (3,) float64, NaN when its "
                   "ray misses the ground; centreOutcome int).");
    calculator.def("hasElevationModel", &FootprintObject::hasElevationModel,
                   "Whether the settings file named an elevation model.");
    // Set on the class, so Python reads them as FootprintCalculator.kRaysPerEdge without an
    // instance. The default range is the same constant the constructor's argument uses.
    calculator.attr("kRaysPerEdge") = qvar::FootprintCalculator::kRaysPerEdge;
    calculator.attr("kDefaultMaximumRange") = qvar::FootprintCalculator::kDefaultMaximumRange;
    // Cast from the same enum as the values footprint() stores, so elements of `outcomes` and
    // centreOutcome compare directly with these names. A new RayOutcome value needs its own line
    // here to be named in Python.
    module.attr("RAY_GROUND") = static_cast<int>(qvar::RayOutcome::kGround);
    module.attr("RAY_NEVER_DESCENDS") = static_cast<int>(qvar::RayOutcome::kNeverDescends);
    module.attr("RAY_LEAVES_MODEL") = static_cast<int>(qvar::RayOutcome::kLeavesModel);
    module.attr("RAY_NO_DATA") = static_cast<int>(qvar::RayOutcome::kNoData);
}

}  // namespace qvpy
