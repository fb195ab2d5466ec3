/*
 * Wraps a marker engine as a Python class with two paths: a synchronous call that returns pixels,
 * and queued input whose results a worker thread hands to a Python callback. Methods that take
 * markers or pixels convert the Python arguments while they hold the GIL, release it for the
 * engine call, and build Python results once it is held again. Calls from the host side pass one
 * gate, so they reach the engine one at a time. A call from the result callback could wait for the
 * very worker that runs it, so such calls are refused, fail at once when the gate is busy, or skip
 * the gate.
 */
#include "MarkerEngineBinding.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <pybind11/numpy.h>

#include "ArEngineBinding.h"
#include "EngineSupport.h"
#include "PixelArrays.h"
#include "ResultTypes.h"
#include "SettingsBinding.h"

namespace qvpy {
namespace {

// The Python object's C++ side. It keeps the engine, the callback state shared with the engine's
// forwarder, and the gate. Two rules hold in its methods: no Python object is touched while the
// GIL is released, and the GIL is not held while waiting for the worker, whose callback needs it.
class MarkerEngineObject final : public LiveEngine {
public:
    using Waits = CallGate::Waits;

    // The callback state exists from the start, so input_data can test for a callable before
    // set_result_callback has ever been called.
    explicit MarkerEngineObject(std::shared_ptr<qvmarker::MarkerEngine> engine)
        : engine_(std::move(engine)), callback_(std::make_shared<CallbackState>()) {}

    // Stops the engine before dropping it. Which thread does this depends on where the last Python
    // reference went away: the normal path waits for the worker here, the callback path hands that
    // wait to another thread.
    ~MarkerEngineObject() override {
        const ModuleCall call;
        if (inOwnCallback()) {
            // Released by its own callback: the worker cannot wait for itself.
            releaseOnOwnThread([engine = std::move(engine_)]() mutable {
                // The engine was moved into this closure, so it outlives this object until stop
                // has returned. The closure is mutable because reset changes its captured pointer.
                engine->stop();
                engine.reset();
            });
        } else {
            // stop waits for a running callback, and that callback needs the GIL to finish.
            // Holding the GIL here would leave both threads waiting for each other.
            GilRelease release;
            // The engine's teardown ends a running worker as stop does.
            engine_->stop();
            engine_.reset();
        }
        // Runs with the GIL held again, because the release ended with its block. In the callback
        // case the state itself survives this object, since the forwarder holds its own shared
        // pointer to it.
        callback_->clear();
    }

    // Unlike stop, this goes to the engine without entering the gate, so it does not queue behind
    // a Python call that is inside it.
    void shutdown() override {
        GilRelease release;
        engine_->stop();
    }

    // locate_pixel and compute_markers smooth the telemetry with the filters
    // that input_data uses too. The worker holds the input queue from taking
    // an input until its callback has returned, and input_data waits for that
    // queue inside the gate: from the callback, while another thread is in
    // input_data (or in stop or start, which wait for the worker), they raise
    // RuntimeError at once instead of waiting for that thread.

    py::array locatePixel(int width, int height, const qvar::TelemetryRecord& telemetry, const py::object& pixel) {
        const cv::Point point = pixelFromValue(pixel, "pixel");
        // A copy, because other Python threads may run and change the caller's record once the GIL
        // is released.
        const qvar::TelemetryRecord record = telemetry;
        qvmarker::Vertex3 position{};
        {
            GilRelease release;
            // Declared after the GIL release, so it is destroyed first: the gate is left before
            // the GIL is taken back, and no thread waits for the GIL while holding the gate. The
            // other gated methods keep the same order.
            const CallGate::Pass pass = enterGate(gate_, "locate_pixel", Waits::kNever);
            engine_->locatePixel(nullptr, width, height, record, point, position);
        }
        // The array is created after the block because it needs the GIL. x, y and z go out as
        // longitude, latitude and height, and NaN passes through unchanged.
        py::array_t<double> result(3);
        auto value = result.mutable_unchecked<1>();
        value(0) = position.x;
        value(1) = position.y;
        value(2) = position.z;
        return result;
    }

    // Converts everything first, then queues it. The refusal comes before any conversion, so a
    // call from the callback leaves nothing to undo.
    bool inputData(int width, int height, const qvar::TelemetryRecord& telemetry, const py::object& points,
                   const py::object& linesA, const py::object& linesB, const py::object& data) {
        refuseFromOwnCallback("input_data");
        const qvar::TelemetryRecord record = telemetry;
        const qvmarker::MarkerPoints markerPoints = markersFromArray(points, "points");
        const qvmarker::MarkerPolylines markerLinesA = markerLinesFromArrays(linesA, "lines_a");
        const qvmarker::MarkerPolylines markerLinesB = markerLinesFromArrays(linesB, "lines_b");
        // The engine carries a plain pointer, so the Python object travels as a token that the
        // callback state can turn back into the object. Without an installed callable nothing
        // would receive the object, and the token stays null.
        void* token = callback_->callable && !callback_->callable.is_none() ? callback_->carry(data) : nullptr;
        bool queued;
        {
            GilRelease release;
            const CallGate::Pass pass = gate_.enter("input_data", Waits::kForWorker);
            queued = engine_->inputData(token, width, height, record, markerPoints, markerLinesA, markerLinesB);
        }
        // An input that was not queued never reaches the forwarder, which would otherwise reclaim
        // the token. Taking it back here keeps the data object from being held on. This needs the
        // GIL, hence its place after the block.
        if (!queued) {
            callback_->reclaim(token);
        }
        return queued;
    }

    // Computes in the calling thread's own call and returns the pixels directly, without the
    // callback. For example, three point markers with two polylines in lines_a give a (3, 2) array
    // and a sequence of two arrays.
    py::object computeMarkers(int width, int height, const qvar::TelemetryRecord& telemetry,
                              const py::object& points, const py::object& linesA, const py::object& linesB) {
        const qvar::TelemetryRecord record = telemetry;
        const qvmarker::MarkerPoints markerPoints = markersFromArray(points, "points");
        const qvmarker::MarkerPolylines markerLinesA = markerLinesFromArrays(linesA, "lines_a");
        const qvmarker::MarkerPolylines markerLinesB = markerLinesFromArrays(linesB, "lines_b");
        qvmarker::PixelPoints outPoints;
        qvmarker::PixelPolylines outLinesA;
        qvmarker::PixelPolylines outLinesB;
        std::unique_ptr<PolylineSequence> sequenceA;
        std::unique_ptr<PolylineSequence> sequenceB;
        {
            GilRelease release;
            const CallGate::Pass pass = enterGate(gate_, "compute_markers", Waits::kNever);
            engine_->computeMarkers(nullptr, width, height, record, markerPoints, markerLinesA, markerLinesB,
                                    outPoints, outLinesA, outLinesB);
            // Packing works on C++ data, so it is done while other Python threads can still run.
            // Only the wrapping into Python objects waits for the GIL.
            sequenceA = packPolylines(outLinesA);
            sequenceB = packPolylines(outLinesB);
        }
        return makeMarkerPixels(pointsToArray(std::move(outPoints)), sequenceObject(std::move(sequenceA)),
                                sequenceObject(std::move(sequenceB)));
    }

    bool start() {
        refuseFromOwnCallback("start");
        GilRelease release;
        // May wait for a worker that was asked to end from its callback.
        const CallGate::Pass pass = gate_.enter("start", Waits::kForWorker);
        return engine_->start();
    }

    // Has two routes. Called from the result callback it returns without waiting for the worker;
    // called from elsewhere it takes its turn at the gate and waits with the GIL released.
    bool stop() {
        if (inOwnCallback()) {
            // From the callback the engine only asks its worker to end after
            // the callback. Outside the gate: a host thread may be inside it,
            // waiting for the input queue, which the worker holds.
            GilRelease release;
            return engine_->stop();
        }
        GilRelease release;
        const CallGate::Pass pass = gate_.enter("stop", Waits::kForWorker);
        return engine_->stop();
    }

    // Stores the callable in the shared state, then gives the engine a C++ forwarder. When install
    // returns false, the engine is left with the forwarder it has.
    void setResultCallback(const py::object& callback) {
        refuseFromOwnCallback("set_result_callback");
        if (!callback_->install(callback)) {
            return;
        }
        std::shared_ptr<CallbackState> state = callback_;
        const LiveEngine* owner = this;
        // Captures the shared state and not just this object, so the state stays valid if the
        // callback drops the last reference to the engine object. The callable is not captured:
        // invoke supplies it for each result.
        qvmarker::MarkerResultCallback forward = [state, owner](void*& data, qvmarker::PixelPoints& points,
                                                                qvmarker::PixelPolylines& linesA,
                                                                qvmarker::PixelPolylines& linesB) {
            state->invoke(owner, [&](const py::object& callable) {
                // Reclaimed before the test for a callable, so the carried object is released even
                // when the callback is None and the result is discarded.
                const py::object carried = state->reclaim(data);
                if (!callable || callable.is_none()) {
                    return;
                }
                callable(carried, pointsToArray(std::move(points)), polylinesToSequence(linesA),
                         polylinesToSequence(linesB));
            });
        };
        GilRelease release;
        const CallGate::Pass pass = gate_.enter("set_result_callback", Waits::kNever);
        engine_->setResultCallback(std::move(forward));
    }

    // Ignores the exception details Python passes in. Returning false tells Python not to suppress
    // an exception raised in the with block.
    bool exit(const py::args&) {
        stop();
        return false;
    }

private:
    std::shared_ptr<qvmarker::MarkerEngine> engine_;
    // Shared with the forwarder that the engine holds, so it can outlive this object.
    std::shared_ptr<CallbackState> callback_;
    // One Python call at a time into the engine; entered only with the GIL
    // released.
    CallGate gate_;
};

// Builds the engine from a settings object when one was given, else from a path. Both the Python
// constructor and create_marker_engine use it, so they accept the same arguments and raise the
// same errors.
std::unique_ptr<MarkerEngineObject> create(const py::object& settingsPath) {
    const SettingsArgument settings = settingsArgument(settingsPath);
    std::shared_ptr<qvmarker::MarkerEngine> engine;
    std::string failure;
    {
        GilRelease release;
        try {
            engine = settings.settings ? qvmarker::createMarkerEngine(*settings.settings)
                                       : qvmarker::createMarkerEngine(settings.path);
        } catch (const std::invalid_argument& error) {
            // Only the text is kept here, because raising a Python exception needs the GIL, which
            // is released in this block. The null engine pointer then leads to the raise below.
            failure = error.what();
        }
    }
    if (!engine) {
        raiseConstructionError(failure, settings.files());
    }
    return std::make_unique<MarkerEngineObject>(std::move(engine));
}

const char* const kClassDoc = R"(Places geodetic markers into video frames and locates pixels on the ground.

Create it with ``create_marker_engine(settings_path)``. Markers are float64
arrays of longitude (degrees), latitude (degrees), height (metres): points an
(N, 3) array, lines_a and lines_b sequences of (M, 3) arrays. Pixels come back
as int32 arrays of (column, row); polylines as PolylineSequence objects. Two
paths: ``compute_markers`` (synchronous, on the library's pool of threads) and
``input_data`` with ``start``, whose worker thread calls the result callback
with the GIL taken; an exception the callback raises goes to
``sys.unraisablehook`` and the worker goes on with the next input. Used as a
context manager, leaving the ``with`` block stops the engine.

From the result callback: compute_markers and locate_pixel work unless another
thread is inside input_data, stop or start (which wait for the worker), when
they raise RuntimeError at once; input_data, start and set_result_callback
raise RuntimeError; stop ends the worker once the callback has returned. No
call from the callback waits for the worker. The GIL is released while the
library computes; calls from several Python threads are taken one at a time.
Releasing the engine stops a running worker first.)";

}  // namespace

void bindMarkerEngine(py::module_& module) {
    py::class_<MarkerEngineObject> engineClass(module, "MarkerEngine", kClassDoc);
    // Methods are registered through this wrapper and not on the class directly. A module function
    // does not pass through it, so create_marker_engine names its call guard itself.
    GuardedMethods<py::class_<MarkerEngineObject>> engine(engineClass);
    engine.def(py::init(&create), py::arg("settings_path"), "Same as create_marker_engine.");
    engine.def("locate_pixel", &MarkerEngineObject::locatePixel, py::arg("width"), py::arg("height"),
               py::arg("telemetry"), py::arg("pixel"),
               "Where the ray through pixel (column, row) of a width x height frame meets the ground (the "
               "elevation model the settings name, else the plane 50 m above "
               "the telemetry's ground height): a (3,) float64 array of longitude (degrees), latitude (degrees), "
               "height (metres); NaN when the ray points above the horizon. Advances the engine's telemetry "
               "smoothing by one frame.");
    engine.def("input_data", &MarkerEngineObject::inputData, py::arg("width"), py::arg("height"),
               py::arg("telemetry"), py::arg("points"), py::arg("lines_a"), py::arg("lines_b"),
               py::arg("data") = py::none(),
               "Queues a copy of the markers of one width x height frame for the worker and returns True at "
               "once; False after stop, until the next start. `data` (any object, kept while a callback is "
               "installed) comes back with the result.");
    engine.def("compute_markers", &MarkerEngineObject::computeMarkers, py::arg("width"), py::arg("height"),
               py::arg("telemetry"), py::arg("points"), py::arg("lines_a"), py::arg("lines_b"),
               "Computes the pixels of the markers of one width x height frame and returns MarkerPixels(points "
               "(N, 2) int32, one pixel per point marker; lines_a, lines_b: PolylineSequence objects, one (M, 2) "
               "int32 array per input polyline, possibly empty).");
    engine.def("start", &MarkerEngineObject::start,
               "Starts the worker thread, which computes the queued inputs oldest first. Returns True.");
    engine.def("stop", &MarkerEngineObject::stop,
               "Makes input_data refuse input; lets the worker finish its input (with its callback), ends it and "
               "waits for it. Queued inputs stay for a later start. From the result callback it only asks the "
               "worker to end after the callback. Returns True.");
    engine.def("set_result_callback", &MarkerEngineObject::setResultCallback, py::arg("callback"),
               "Installs callback(data, points, lines_a, lines_b), called on the worker thread after each "
               "computed input (lines_a and lines_b as PolylineSequence objects); None discards results. While "
               "no worker runs.");
    // Takes and returns the Python object itself, so the name bound by the with statement is the
    // same engine and no second wrapper is made.
    engine.def("__enter__", [](const py::object& self) { return self; }, "Returns the engine.");
    engine.def("__exit__", &MarkerEngineObject::exit, "Stops the engine (as stop) and lets an exception pass.");
    module.def("create_marker_engine", &create, py::call_guard<ModuleCall>(), py::arg("settings_path"),
               "Creates a marker engine from a camera: a settings file's path or a CameraSettings. "
               "FileNotFoundError when the file does not "
               "exist, OSError when it cannot be opened, ValueError when it holds what the library refuses; the "
               "message is the library's.");
}

}  // namespace qvpy
