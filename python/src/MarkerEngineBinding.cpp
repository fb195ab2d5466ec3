/*
 * Wraps a qvmarker::MarkerEngine so that Python threads and the engine's own worker can use it
 * together. Each computing call turns its Python arguments into C++ values under the GIL, releases
 * the GIL, takes the call lock, runs the engine and builds NumPy results once the GIL is back.
 * Queued input takes another way: inputData sends the caller's object along as a token, and the
 * worker brings it back through the callback that setResultCallback installed. Two rules prevent
 * deadlocks: the GIL is released before waiting for the lock or the worker, and a callback running
 * on the worker never waits for that worker.
 */
#include "MarkerEngineBinding.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <pybind11/numpy.h>

#include "ArEngineBinding.h"
#include "EngineSupport.h"
#include "PixelArrays.h"
#include "ResultTypes.h"

namespace qvpy {
namespace {

class MarkerEngineObject final : public LiveEngine {
public:
    // The callback state is shared, not owned outright, because the function given to the engine
    // holds it too and may outlive this object.
    explicit MarkerEngineObject(std::shared_ptr<qvmarker::MarkerEngine> engine)
        : engine_(std::move(engine)), callback_(std::make_shared<CallbackState>()) {}

    // Ends the worker before the callback state is cleared. In the ordinary case no result can
    // arrive after that; the GIL is held again by the time clear runs.
    ~MarkerEngineObject() override {
        // When the callback drops the last reference to this object, the destructor runs on the
        // worker itself. The engine then moves to a detached thread, which can wait until the
        // callback has returned and destroy the engine after that.
        if (inOwnCallback()) {
            // Released by its own callback: the worker cannot wait for itself.
            std::thread([engine = std::move(engine_)]() mutable {
                engine->stop();
                engine.reset();
            }).detach();
        } else {
            // The worker may need the GIL to finish a callback. Waiting for it with the GIL held
            // would block both threads for good.
            py::gil_scoped_release release;
            // The engine's teardown ends a running worker as stop does.
            engine_->stop();
            engine_.reset();
        }
        callback_->clear();
    }

    // Takes no call lock, so a thread that holds calls_ cannot keep this from reaching the engine.
    // The engine object stays in place, so later method calls still find one.
    void shutdown() override {
        py::gil_scoped_release release;
        engine_->stop();
    }

    py::array locatePixel(int width, int height, const qvar::TelemetryRecord& telemetry, const py::object& pixel) {
        // Parsing comes first because it needs the GIL and may throw; a bad pixel then never
        // reaches the engine, so its telemetry smoothing does not advance.
        const cv::Point point = pixelFromValue(pixel, "pixel");
        // A copy, because telemetry refers to an object Python owns, which another thread could
        // change once the GIL is released.
        const qvar::TelemetryRecord record = telemetry;
        qvmarker::Vertex3 position{};
        {
            // The order of these two lines matters. The GIL goes first, so no thread waits for the
            // lock while holding it. Destruction runs in reverse, so the lock is given up before
            // the thread waits to get the GIL back.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(calls_);
            engine_->locatePixel(nullptr, width, height, record, point, position);
        }
        py::array_t<double> result(3);
        auto value = result.mutable_unchecked<1>();
        value(0) = position.x;
        value(1) = position.y;
        value(2) = position.z;
        return result;
    }

    bool inputData(int width, int height, const qvar::TelemetryRecord& telemetry, const py::object& points,
                   const py::object& linesA, const py::object& linesB, const py::object& data) {
        // Comes before anything is converted or carried, so a refused call leaves nothing to undo.
        refuseFromOwnCallback("inputData");
        const qvar::TelemetryRecord record = telemetry;
        const qvmarker::MarkerPoints markerPoints = markersFromArray(points, "points");
        const qvmarker::MarkerPolylines markerLinesA = markerLinesFromArrays(linesA, "linesA");
        const qvmarker::MarkerPolylines markerLinesB = markerLinesFromArrays(linesB, "linesB");
        // The caller's object travels as a token only when a callable is installed to receive it.
        // Without one, data is not kept and the engine gets a null token.
        void* token = callback_->callable && !callback_->callable.is_none() ? callback_->carry(data) : nullptr;
        bool queued;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(calls_);
            queued = engine_->inputData(token, width, height, record, markerPoints, markerLinesA, markerLinesB);
        }
        if (!queued) {
            // A refused input never reaches the callback, which would otherwise take the token
            // back, so the object is taken back here. The token may be null.
            callback_->reclaim(token);
        }
        return queued;
    }

    // Runs on the calling thread and neither uses the callback nor carries a token. Markers are
    // copied in before the GIL is released; the resulting pixels are moved, not copied, into the
    // returned arrays.
    py::object computeMarkers(int width, int height, const qvar::TelemetryRecord& telemetry,
                              const py::object& points, const py::object& linesA, const py::object& linesB) {
        const qvar::TelemetryRecord record = telemetry;
        const qvmarker::MarkerPoints markerPoints = markersFromArray(points, "points");
        const qvmarker::MarkerPolylines markerLinesA = markerLinesFromArrays(linesA, "linesA");
        const qvmarker::MarkerPolylines markerLinesB = markerLinesFromArrays(linesB, "linesB");
        qvmarker::PixelPoints outPoints;
        qvmarker::PixelPolylines outLinesA;
        qvmarker::PixelPolylines outLinesB;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(calls_);
            engine_->computeMarkers(nullptr, width, height, record, markerPoints, markerLinesA, markerLinesB,
                                    outPoints, outLinesA, outLinesB);
        }
        return makeMarkerPixels(pointsToArray(std::move(outPoints)), polylinesToArrays(std::move(outLinesA)),
                                polylinesToArrays(std::move(outLinesB)));
    }

    bool start() {
        refuseFromOwnCallback("start");
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(calls_);
        return engine_->start();
    }

    bool stop() {
        if (inOwnCallback()) {
            // From the callback the engine only asks its worker to end after
            // the callback. Without the call lock: a host thread may hold it
            // while it waits for the input queue, which the worker holds.
            py::gil_scoped_release release;
            return engine_->stop();
        }
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(calls_);
        return engine_->stop();
    }

    void setResultCallback(const py::object& callback) {
        refuseFromOwnCallback("setResultCallback");
        // A false result means that the engine needs no new forwarding function, so the engine is
        // left alone.
        if (!callback_->install(callback)) {
            return;
        }
        // The forwarding function holds the state by shared pointer and this object only by
        // address. Capturing the object itself with a counted reference would keep the engine
        // alive through its own callback.
        std::shared_ptr<CallbackState> state = callback_;
        const LiveEngine* owner = this;
        qvmarker::MarkerResultCallback forward = [state, owner](void*& data, qvmarker::PixelPoints& points,
                                                                qvmarker::PixelPolylines& linesA,
                                                                qvmarker::PixelPolylines& linesB) {
            state->invoke(owner, [&](const py::object& callable) {
                // Taken back before the callable is tested, so the carried object is given up even
                // when the callback has been set to None since the input was queued.
                const py::object carried = state->reclaim(data);
                if (!callable || callable.is_none()) {
                    return;
                }
                // The arrays take over the engine's vectors, so Python may keep them after the
                // callback has returned.
                callable(carried, pointsToArray(std::move(points)), polylinesToArrays(std::move(linesA)),
                         polylinesToArrays(std::move(linesB)));
            });
        };
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(calls_);
        engine_->setResultCallback(std::move(forward));
    }

private:
    // Empty once the destructor has handed the engine to another thread.
    std::shared_ptr<qvmarker::MarkerEngine> engine_;
    std::shared_ptr<CallbackState> callback_;
    // Set once the library's callback forwards to callback_. GIL held.
    // Serialises the calls of Python threads into the engine. Always taken
    // after the GIL has been released.
    std::mutex calls_;
};

// Serves both the class constructor and createMarkerEngine, so the two check paths and report
// errors alike.
std::unique_ptr<MarkerEngineObject> create(const py::object& settingsPath) {
    const std::string settings = pathArgument(settingsPath);
    std::shared_ptr<qvmarker::MarkerEngine> engine;
    {
        py::gil_scoped_release release;
        try {
            engine = qvmarker::createMarkerEngine(settings);
        } catch (const std::invalid_argument& error) {
            // Thrown while the GIL is still released, which is fine for a plain C++ exception:
            // unwinding takes the GIL back, and pybind11 then raises ValueError with the trimmed
            // text.
            throw std::invalid_argument(trimmedMessage(error.what()));
        }
    }
    return std::make_unique<MarkerEngineObject>(std::move(engine));
}

const char* const kClassDoc = R"(Places geodetic markers into video frames and locates pixels on the ground.

Create it with ``createMarkerEngine(settingsPath)``. Markers are float64
arrays of longitude (degrees), latitude (degrees), height (metres): points an
(N, 3) array, linesA and linesB sequences of (M, 3) arrays. Pixels come back as
int32 arrays of (column, row). Two paths: ``computeMarkers`` (synchronous, on
the library's pool of threads) and ``inputData`` with ``start``, whose worker
thread calls the result callback with the GIL taken; an exception the callback
raises goes to ``sys.unraisablehook`` and the worker goes on with the next
input. The callback must not call inputData, start or setResultCallback
(RuntimeError); stop from the callback ends the worker once the callback has
returned. The GIL is released while the library
computes; calls from several Python threads are taken one at a time.
Releasing the engine stops a running worker first.)";

}  // namespace

// The long-running methods release the GIL themselves, after converting their arguments, so no
// call guard may be added to these definitions.
void bindMarkerEngine(py::module_& module) {
    py::class_<MarkerEngineObject> engine(module, "MarkerEngine", kClassDoc);
    engine.def(py::init(&create), py::arg("settingsPath"), "Same as createMarkerEngine.");
    engine.def("locatePixel", &MarkerEngineObject::locatePixel, py::arg("width"), py::arg("height"),
               py::arg("telemetry"), py::arg("pixel"),
               "Where the ray through pixel (column, row) of a width x height frame meets the plane 50 m above "
               "the telemetry's ground height: a (3,) float64 array of longitude (degrees), latitude (degrees), "
               "height (metres); NaN when the ray points above the horizon. Advances the engine's telemetry "
               "smoothing by one frame.");
    engine.def("inputData", &MarkerEngineObject::inputData, py::arg("width"), py::arg("height"),
               py::arg("telemetry"), py::arg("points"), py::arg("linesA"), py::arg("linesB"),
               py::arg("data") = py::none(),
               "Queues a copy of the markers of one width x height frame for the worker and returns True at "
               "once; False after stop, until the next start. `data` (any object, kept while a callback is "
               "installed) comes back with the result.");
    engine.def("computeMarkers", &MarkerEngineObject::computeMarkers, py::arg("width"), py::arg("height"),
               py::arg("telemetry"), py::arg("points"), py::arg("linesA"), py::arg("linesB"),
               "Computes the pixels of the markers of one width x height frame and returns MarkerPixels(points "
               "(N, 2) int32, one pixel per point marker ((0, 0) for one that could not be projected); linesA, "
               "linesB: one (M, 2) int32 array per input polyline, possibly empty).");
    engine.def("start", &MarkerEngineObject::start,
               "Starts the worker thread, which computes the queued inputs oldest first. Returns True.");
    engine.def("stop", &MarkerEngineObject::stop,
               "Makes inputData refuse input; lets the worker finish its input (with its callback), ends it and "
               "waits for it. Queued inputs stay for a later start. From the result callback it only asks the "
               "worker to end after the callback. Returns True.");
    engine.def("setResultCallback", &MarkerEngineObject::setResultCallback, py::arg("callback"),
               "Installs callback(data, points, linesA, linesB), called on the worker thread after each "
               "computed input; None discards results. While no worker runs.");
    module.def("createMarkerEngine", &create, py::arg("settingsPath"),
               "Creates a marker engine from a camera settings file. ValueError with the library's message when "
               "the file cannot be read.");
}

}  // namespace qvpy
