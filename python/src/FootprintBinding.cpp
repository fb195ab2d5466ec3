/*
 * Gives Python the library's footprint calculator and dataset reader, with their results as NumPy
 * arrays inside named tuples. bindFootprint runs at import and fills the three global type
 * pointers, which later calls use to build what they return. A call converts its Python arguments
 * first, works in the library with the GIL released, and creates arrays or raises errors once the
 * GIL is back. Calls to footprint on one object also share a mutex, because each one advances the
 * telemetry smoothing; the order of the frames therefore matters.
 */
#include "FootprintBinding.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "ArEngineBinding.h"
#include "EngineSupport.h"
#include "PixelArrays.h"
#include "ResultTypes.h"
#include "qv_ar_engine/GroundFootprint.h"
#include "qv_ar_engine/VectorDataset.h"

namespace qvpy {
namespace {

// The named tuples of the results and the outcomes' enum, created at import.
PyObject* gFrameFootprint = nullptr;
// A plain pointer owns no reference, since ptr() leaves the count alone: the type has to stay
// alive through another holder for as long as calls may use it.
PyObject* gDatasetVertices = nullptr;
PyObject* gRayOutcome = nullptr;

// Calls the enum class with the number, which yields the existing member; a number without a
// member raises ValueError.
py::object rayOutcome(qvar::RayOutcome outcome) { return py::handle(gRayOutcome)(static_cast<int>(outcome)); }

// Copies the vertices into a new array, so the result does not depend on the vector's lifetime. No
// vertices give shape (0, 3), which keeps column indexing valid in Python; two give shape (2, 3),
// with the second one's z at [1, 2].
py::array vertexArray(const std::vector<qvar::Vertex3>& vertices) {
    const auto count = static_cast<py::ssize_t>(vertices.size());
    py::array_t<double> array(std::vector<py::ssize_t>{count, 3});
    // The unchecked view tests the number of dimensions once and then skips bounds checks, so the
    // loop must stay within the shape made above.
    auto value = array.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < count; ++i) {
        value(i, 0) = vertices[static_cast<std::size_t>(i)].x;
        value(i, 1) = vertices[static_cast<std::size_t>(i)].y;
        value(i, 2) = vertices[static_cast<std::size_t>(i)].z;
    }
    return array;
}

// A list and not one array, since lines may differ in length: lines of 2 and 5 vertices become
// arrays of shape (2, 3) and (5, 3).
py::list vertexArrays(const std::vector<std::vector<qvar::Vertex3>>& lines) {
    py::list arrays;
    for (const auto& line : lines) {
        arrays.append(vertexArray(line));
    }
    return arrays;
}

py::object readVertices(const py::object& path, double heightOffset, const py::object& settingsPath) {
    // The paths become C++ strings while the GIL is still held, because pathArgument works on
    // Python objects and the block below must not touch any.
    const std::string dataset = pathArgument(path);
    const bool withSettings = !settingsPath.is_none();
    const std::string settings = withSettings ? pathArgument(settingsPath) : std::string();
    qvar::DatasetVertices vertices;
    std::string failure;
    bool read = false;
    {
        GilRelease release;
        try {
            vertices = withSettings ? qvar::readDatasetVertices(dataset, heightOffset, settings)
                                    : qvar::readDatasetVertices(dataset, heightOffset);
            read = true;
        } catch (const std::invalid_argument& error) {
            // Only the text is kept here, as a Python exception cannot be raised without the GIL.
            // Exceptions of other types leave through GilRelease's destructor, which takes the GIL
            // back before pybind11 translates them.
            failure = error.what();
        }
    }
    // The flag decides, since empty lists alone would not tell a failure from a dataset without
    // vertices.
    if (!read) {
        // The dataset comes first, so it is the one named when both files are missing.
        raiseConstructionError(failure, withSettings ? std::vector<std::string>{dataset, settings}
                                                     : std::vector<std::string>{dataset});
    }
    return py::handle(gDatasetVertices)(vertexArray(vertices.points), vertexArrays(vertices.lineStrings),
                                        vertexArrays(vertices.rings));
}

class FootprintObject {
public:
    FootprintObject(const py::object& settingsPath, double maximumRange) {
        const std::string settings = pathArgument(settingsPath);
        std::string failure;
        {
            GilRelease release;
            try {
                calculator_ = std::make_unique<qvar::FootprintCalculator>(settings, maximumRange);
            } catch (const std::invalid_argument& error) {
                failure = error.what();
            }
        }
        // The pointer is still null exactly when the block above caught an error. Throwing from
        // the constructor means no object comes into being, so the methods can use calculator_
        // without a null check.
        if (!calculator_) {
            raiseConstructionError(failure, {settings});
        }
    }

    py::object footprint(int width, int height, const qvar::TelemetryRecord& telemetry) {
        // The reference leads to an object that other Python threads may change once the GIL is
        // released, so the library works on a copy taken before that.
        const qvar::TelemetryRecord record = telemetry;
        qvar::FrameFootprint result;
        {
            GilRelease release;
            // The order of these two declarations prevents a deadlock. The lock is taken without
            // the GIL and, being destroyed first, given up before the GIL is taken back. The other
            // way round, one thread could hold the lock while waiting for the GIL and another the
            // GIL while waiting for the lock.
            std::lock_guard<std::mutex> lock(calls_);
            result = calculator_->footprint(width, height, record);
        }
        // An empty outline still gives arrays, of shapes (0, 3), (0,) and (0,), so Python code can
        // index them without a special case.
        const auto count = static_cast<py::ssize_t>(result.outline.size());
        py::array_t<double> positions(std::vector<py::ssize_t>{count, 3});
        py::array_t<int32_t> outcomes(std::vector<py::ssize_t>{count});
        py::array_t<bool> clipped(std::vector<py::ssize_t>{count});
        auto position = positions.mutable_unchecked<2>();
        auto outcome = outcomes.mutable_unchecked<1>();
        auto cut = clipped.mutable_unchecked<1>();
        // Index i means the same vertex in all three arrays.
        for (py::ssize_t i = 0; i < count; ++i) {
            const qvar::GroundPoint& point = result.outline[static_cast<std::size_t>(i)];
            position(i, 0) = point.position.x;
            position(i, 1) = point.position.y;
            position(i, 2) = point.position.z;
            outcome(i) = static_cast<int32_t>(point.outcome);
            cut(i) = point.clipped;
        }
        py::array_t<double> centre(3);
        auto c = centre.mutable_unchecked<1>();
        c(0) = result.centre.position.x;
        c(1) = result.centre.position.y;
        c(2) = result.centre.position.z;
        py::array_t<double> centrePixel(2);
        auto pixel = centrePixel.mutable_unchecked<1>();
        pixel(0) = result.centrePixel.u;
        pixel(1) = result.centrePixel.v;
        // The arguments are positional and must keep the order of the field names given to
        // addNamedTuple in bindFootprint.
        return py::handle(gFrameFootprint)(positions, outcomes, clipped, centre,
                                           rayOutcome(result.centre.outcome), centrePixel);
    }

    // Keeps the GIL throughout, so it is bound without ModuleCall.
    bool hasElevationModel() const { return calculator_->hasElevationModel(); }

private:
    std::unique_ptr<qvar::FootprintCalculator> calculator_;
    // One call at a time: the calculator advances its own telemetry filters.
    std::mutex calls_;
};

}  // namespace

void bindFootprint(py::module_& module) {
    gFrameFootprint = addNamedTuple(module, "FrameFootprint", "outline outcomes clipped centre centre_outcome centre_pixel",
                                    "One frame's footprint: outline, an (N, 3) float64 array of longitude "
                                    "(degrees), latitude (degrees), height above mean sea level (metres), the "
                                    "closed polygon of the image border in image order (empty when no part of the "
                                    "frame shows the ground within the maximum range); outcomes, (N,) int32 "
                                    "RayOutcome values of each vertex's ray; clipped, (N,) bool, the vertices of "
                                    "the cuts; centre, (3,) float64 ground point of the frame centre (NaN when "
                                    "its ray misses the ground); centre_outcome, its RayOutcome; centre_pixel, (2,) float64 (u to the "
                                    "right, v downwards, pixels, the top-left pixel's centre at (0.5, 0.5)), "
                                    "where the camera's optical axis meets the frame: the image position of "
                                    "centre (NaN with an empty footprint of a pose that is not a number).")
                          .ptr();
    gDatasetVertices = addNamedTuple(module, "DatasetVertices", "points line_strings rings",
                                     "Every vertex list of a dataset in reading order: points, an (N, 3) float64 "
                                     "array; line_strings and rings, lists of (M, 3) float64 arrays; each row "
                                     "longitude (degrees), latitude (degrees), height (metres).")
                           .ptr();
    // The call guard spans the whole of readVertices, including the array building after the GIL
    // has come back, so the shutdown waits for that part too.
    module.def("read_dataset_vertices", &readVertices, py::call_guard<ModuleCall>(), py::arg("path"),
               py::arg("height_offset") = 0.0, py::arg("settings_path") = py::none(),
               "Reads a vector dataset's vertices through the same code as the 2D AR engine, height_offset "
               "(metres) added to every height; with settings_path, laid on the elevation model that settings "
               "file names, as the 2D AR engine lays its dataset. DatasetVertices(points, line_strings, rings), "
               "ready as the marker engine's lists. FileNotFoundError when a named file does not exist, OSError "
               "when a file cannot be opened, ValueError when a file holds what the library refuses.");
    py::class_<FootprintObject> calculator(
        module, "FootprintCalculator",
        "The part of the ground a frame shows: the footprint polygon of the image border and the ground point of "
        "the frame centre, on the reference ground plane or on the elevation model the camera settings file "
        "names. Each call advances the object's own telemetry smoothing.");
    calculator.def(py::init<const py::object&, double>(), py::call_guard<ModuleCall>(), py::arg("settings_path"),
                   py::arg("maximum_range") = qvar::FootprintCalculator::kDefaultMaximumRange,
                   "Reads the camera settings file (and its elevation model); maximum_range in metres, horizontal "
                   "from the point below the camera. FileNotFoundError, OSError or ValueError with the library's "
                   "message when a file does not exist, cannot be opened or holds what the library refuses.");
    calculator.def("footprint", &FootprintObject::footprint, py::call_guard<ModuleCall>(), py::arg("width"),
                   py::arg("height"), py::arg("telemetry"),
                   "The footprint of a width x height frame: FrameFootprint(outline (N, 3) float64 of longitude "
                   "(degrees), latitude (degrees), height above mean sea level (metres), closed, in image order; "
                   "outcomes (N,) int32 (RayOutcome values); clipped (N,) bool; centre (3,) float64, NaN when "
                   "its ray misses the ground; centre_outcome, a RayOutcome; centre_pixel (2,) float64, the image "
                   "position (u, v) of centre).");
    calculator.def("has_elevation_model", &FootprintObject::hasElevationModel,
                   "Whether the settings file named an elevation model.");
    // Class attributes hold values copied at import; assigning to them from Python does not change
    // the library's constants.
    calculator.attr("RAYS_PER_EDGE") = qvar::FootprintCalculator::kRaysPerEdge;
    calculator.attr("DEFAULT_MAXIMUM_RANGE") = qvar::FootprintCalculator::kDefaultMaximumRange;
    // The ray outcomes as an IntEnum, its members also as module constants
    // (RAY_GROUND, ...).
    py::list members;
    // The numbers come from the library's enumerators, so rayOutcome's lookup and the plain int32
    // values in the outcomes array agree with these members.
    members.append(py::make_tuple("GROUND", static_cast<int>(qvar::RayOutcome::kGround)));
    members.append(py::make_tuple("NEVER_DESCENDS", static_cast<int>(qvar::RayOutcome::kNeverDescends)));
    members.append(py::make_tuple("LEAVES_MODEL", static_cast<int>(qvar::RayOutcome::kLeavesModel)));
    members.append(py::make_tuple("NO_DATA", static_cast<int>(qvar::RayOutcome::kNoData)));
    members.append(py::make_tuple("CAMERA_BELOW_GROUND", static_cast<int>(qvar::RayOutcome::kCameraBelowGround)));
    const py::object outcomes =
        addIntEnum(module, "RayOutcome", members,
                   "How a ray from the camera ended: GROUND, it met the ground; NEVER_DESCENDS, it points at or "
                   "above the horizon; LEAVES_MODEL, it left the elevation model's extent before meeting it; "
                   "NO_DATA, it reached a cell of the model without a value; CAMERA_BELOW_GROUND, the camera is "
                   "below the ground, so no ray of the frame meets it.");
    gRayOutcome = outcomes.ptr();
    // A name here without a member above raises AttributeError at import, while a member missing
    // here only lacks its constant. NO_DATA, for instance, becomes RAY_NO_DATA.
    for (const char* name : {"GROUND", "NEVER_DESCENDS", "LEAVES_MODEL", "NO_DATA", "CAMERA_BELOW_GROUND"}) {
        module.attr((std::string("RAY_") + name).c_str()) = outcomes.attr(name);
    }
}

}  // namespace qvpy
