/*
 * Lets Python code drive a 2D AR engine. Arguments are converted while the GIL is held, the engine
 * runs with the GIL released, and pixels and reports become Python objects once the GIL is back.
 * Frame and configuration calls from host threads pass through a gate that also guards the
 * collections reused between frames. Calls made inside the result callback run on the engine's
 * worker and take separate paths, so that the worker does not wait for itself. A frame's data
 * object travels as an opaque token, handed over before queueing and reclaimed by the callback or
 * by the refused call. bindArEngine has to run first, because it creates the Python types that
 * results are built from.
 */
#include "ArEngineBinding.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <utility>

#include <pybind11/numpy.h>

#include "EngineSupport.h"
#include "PixelArrays.h"
#include "ResultTypes.h"
#include "SettingsBinding.h"
#include "qv_ar_engine/ArEngineCompanion.h"

namespace qvpy {
namespace {

// The FrameStatus enum and the FrameReport named tuple, created at import.
PyObject* gFrameStatus = nullptr;
PyObject* gFrameReport = nullptr;
// Null until bindArEngine has run. computeVisible fills its eight fields by position, so the order
// of the arguments there and of the names in the field list must change together.
PyObject* gVisibleOverlay = nullptr;

// The enum's members, by the library's values.
const std::pair<const char*, qvar::FrameStatus> kFrameStatuses[] = {
    {"NO_FRAME", qvar::FrameStatus::kNoFrame},
    {"ACCEPTED", qvar::FrameStatus::kAccepted},
    {"QUEUED", qvar::FrameStatus::kQueued},
    {"NOT_STARTED", qvar::FrameStatus::kNotStarted},
    {"WRONG_MODE", qvar::FrameStatus::kWrongMode},
    {"QUEUE_FULL", qvar::FrameStatus::kQueueFull},
    {"OFF_NADIR", qvar::FrameStatus::kOffNadir},
    {"BANKED", qvar::FrameStatus::kBanked},
    {"CAMERA_BELOW_GROUND", qvar::FrameStatus::kCameraBelowGround},
    {"RELEASED_UNPROCESSED", qvar::FrameStatus::kReleasedUnprocessed},
    {"FAILED", qvar::FrameStatus::kFailed},
};

// Needs the GIL, since it calls two Python types. The status goes through the enum, so Python sees
// a member and not a bare number. A status value without a row in kFrameStatuses has no member,
// and the enum call would then raise; a status added to the library therefore needs a row there
// too. The angles follow in the field order that bindArEngine gives FrameReport.
py::object reportObject(const qvar::FrameReport& report) {
    return py::handle(gFrameReport)(py::handle(gFrameStatus)(static_cast<int>(report.status)),
                                    report.offNadirAngle, report.roll, report.gimbalYaw);
}

// An (N,) int64 array of the positions.
py::array indexArray(const std::vector<std::size_t>& indices) {
    py::array_t<int64_t> array(static_cast<py::ssize_t>(indices.size()));
    // The unchecked view skips bounds tests on every write, which holds here because the array and
    // the loop take their length from the same vector. An empty vector gives an array of shape
    // (0,).
    auto out = array.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(indices.size()); ++i) {
        out(i) = static_cast<int64_t>(indices[static_cast<std::size_t>(i)]);
    }
    return std::move(array);
}

// The Python-visible engine object. A method that could wait for the worker first finds out
// whether it is running inside the engine's own callback, then releases the GIL, then enters the
// gate. Python objects are read before the GIL is released and built after it has been taken back;
// in between the code works on plain C++ copies.
class ArEngineObject final : public LiveEngine {
public:
    using Waits = CallGate::Waits;

    explicit ArEngineObject(std::shared_ptr<qvar::ArEngine> engine)
        : engine_(std::move(engine)),
          companion_(qvar::arEngineCompanion(engine_.get())),
          callback_(std::make_shared<CallbackState>()) {
        // A throw from the constructor body destroys the members already built, so the engine is
        // released although this class's destructor does not run.
        if (companion_ == nullptr) {
            throw std::logic_error("the library's 2D AR engine has no companion interface");
        }
    }

    // Releasing the engine ends its worker and waits for it. That worker may be about to enter the
    // Python callback, which needs the GIL, so the ordinary path drops the GIL first; waiting with
    // it held would leave both threads stuck. The callback state is cleared last, after the inner
    // scope has given the GIL back.
    ~ArEngineObject() override {
        const ModuleCall call;
        if (inOwnCallback()) {
            // Released by its own callback: the worker cannot wait for itself,
            // so the engine is stopped and released on a thread of its own.
            releaseOnOwnThread([engine = std::move(engine_)]() mutable { engine.reset(); });
        } else {
            GilRelease release;
            engine_.reset();
        }
        callback_->clear();
    }

    // Stops the engine but keeps it, without entering the gate, so it does not queue behind a call
    // that is already inside. The inner scope ends before dropCarried because letting go of Python
    // objects needs the GIL, while waiting for the worker must happen without it.
    void shutdown() override {
        {
            GilRelease release;
            engine_->stop();
        }
        callback_->dropCarried();
    }

    bool start(bool synchronous) {
        // Comes before the GIL is released and before the gate: start may wait for an earlier
        // worker to end, and on that worker's own thread the wait could not finish.
        refuseFromOwnCallback("start");
        // The order of these two locals matters here and in the other gated methods. They are
        // destroyed in reverse, so the gate is left before the GIL is taken back. Otherwise one
        // thread could hold the gate while waiting for the GIL, and another hold the GIL while
        // waiting for the gate, and neither would move again.
        GilRelease release;
        // Starting again may wait for a worker that was asked to end.
        const CallGate::Pass pass = gate_.enter("start", Waits::kForWorker);
        return engine_->start(synchronous);
    }

    bool reserved() { return engine_->reserved(); }

    // On a host thread the engine is stopped first and the carried data dropped afterwards,
    // because until the worker has ended its callback may still reclaim a token. Inside the
    // callback the method returns before that step, as the worker is still running at that point.
    // The result is the engine's own return value on both paths.
    bool stop() {
        bool stopped;
        if (inOwnCallback()) {
            // From the callback the engine only asks its worker to end after
            // the callback. Outside the gate: a host thread may be inside it,
            // waiting in an asynchronous frame_process for this worker.
            GilRelease release;
            return engine_->stop();
        }
        {
            GilRelease release;
            const CallGate::Pass pass = gate_.enter("stop", Waits::kForWorker);
            stopped = engine_->stop();
        }
        // Frames still queued were released unprocessed: their data never
        // comes back.
        callback_->dropCarried();
        return stopped;
    }

    // The configuration calls below touch only the calculator's settings and
    // the query camera. From the engine's own callback, while a host thread
    // waits inside the gate for this worker (an asynchronous frame_process
    // waits for a later frame than the callback's, stop and start for the
    // worker's end), nothing else uses them until the callback returns, so
    // they run beside that call instead of waiting for it.

    void setTargetSnapping(bool enabled) {
        GilRelease release;
        const auto pass = enterGateOrBypass(gate_, "set_target_snapping", Waits::kNever);
        engine_->setTargetSnapping(enabled);
    }

    bool setTargets(const py::object& boxes) {
        // Converted while the GIL is held, since this reads a Python object. The boxes are then a
        // C++ copy, so changes to the caller's array during the engine call have no effect on it.
        const qvar::TargetBoxes targets = boxesFromArray(boxes, "boxes");
        GilRelease release;
        const auto pass = enterGateOrBypass(gate_, "set_targets", Waits::kNever);
        return engine_->setTargets(targets);
    }

    // Widths count in units of 1e-5 degrees: 30 means 0.0003 degrees, roughly 30 metres. A pair
    // such as 0 and 0 is stored, but its sum is not positive, so no rebuild of the zones follows.
    bool setZoneWidths(int widthA, int widthB) {
        GilRelease release;
        const auto pass = enterGateOrBypass(gate_, "set_zone_widths", Waits::kNever);
        return engine_->setZoneWidths(widthA, widthB);
    }

    bool pushFrame(int width, int height, const qvar::TelemetryRecord& telemetry, const py::object& data) {
        // Copied under the GIL, so that the engine reads a record which no Python thread can alter
        // while the GIL is released.
        const qvar::TelemetryRecord record = telemetry;
        // The data must be carried before the frame is offered: the worker can compute the frame
        // and reclaim the token in the callback before pushFrame has even returned here. The token
        // is null when no callback is installed.
        void* token = carry(data);
        bool queued;
        try {
            GilRelease release;
            // Intake smooths the telemetry with the filters that an
            // asynchronous frame_process inside the gate may be using: from
            // the callback this refuses at once instead.
            const CallGate::Pass pass = enterGate(gate_, "push_frame", Waits::kNever);
            queued = engine_->pushFrame(token, 0, width, height, record);
        } catch (...) {
            // Unwinding has already left the gate and taken the GIL back when this handler runs,
            // so the Python reference behind the token can be dropped here. The same exception
            // then goes on to the caller.
            callback_->reclaim(token);
            throw;
        }
        // A refused frame does not reach the callback, so its data is given up here. After a
        // successful queueing the token belongs to the worker and must not be touched again.
        if (!queued) {
            callback_->reclaim(token);
        }
        return queued;
    }

    // Three cases are served. From a host thread, a synchronous frame is computed during the call,
    // and an asynchronous one is queued and waited for. From the engine's own callback a
    // synchronous frame bypasses the gate and gets the engine's refusal. An asynchronous frame
    // from the callback raises before anything is carried or queued, since it would make the
    // worker wait for itself.
    py::object frameProcess(bool synchronous, int width, int height, const qvar::TelemetryRecord& telemetry,
                            const py::object& data, bool flat) {
        if (!synchronous) {
            refuseFromOwnCallback("frame_process (asynchronous)");
        }
        if (inOwnCallback()) {
            // A synchronous frame while the engine's worker runs: the engine
            // refuses it at once and touches nothing, so the call needs
            // neither the gate nor the collections it guards. On the worker
            // the companion reports the callback's frame, not this call, so
            // the refusal is reported as what it is.
            qvar::PixelPoints points;
            qvar::PixelPolylines lines;
            qvar::PixelPolylines zonesA;
            qvar::PixelPolylines zonesB;
            bool accepted;
            {
                GilRelease release;
                accepted = engine_->frameProcess(true, nullptr, 0, width, height, telemetry, points, lines,
                                                 zonesA, zonesB);
            }
            // Just the status is filled in; the angles keep the defaults of a new FrameReport,
            // because this call has no pose check of its own to report.
            qvar::FrameReport report;
            report.status = accepted ? qvar::FrameStatus::kAccepted : qvar::FrameStatus::kWrongMode;
            if (!accepted) {
                return makeFrameResult(false, py::none(), reportObject(report));
            }
            // Packed from the local collections and without pool_, which is otherwise passed only
            // by code inside the gate.
            return makeFrameResult(true,
                                   overlayObject(std::move(points), packPolylines(lines), packPolylines(zonesA),
                                                 packPolylines(zonesB), flat),
                                   reportObject(report));
        }
        const qvar::TelemetryRecord record = telemetry;
        // Only the worker hands the data back, through the callback.
        void* token = synchronous ? nullptr : carry(data);
        // A new vector for each call, because its contents are handed over to the returned array.
        // The lines and zones are copied out instead, so their member collections can keep their
        // storage.
        qvar::PixelPoints points;
        bool accepted;
        qvar::FrameReport report;
        // These stay null unless an overlay was computed, and the code after the gate uses lines
        // as that test. They are plain C++ objects, so they can be filled while the GIL is
        // released and wrapped for Python later.
        std::unique_ptr<PolylineSequence> lines;
        std::unique_ptr<PolylineSequence> zonesA;
        std::unique_ptr<PolylineSequence> zonesB;
        {
            GilRelease release;
            // An asynchronous frame stays inside the gate until the worker has reached it, and
            // kForWorker declares that. A callback running meanwhile must not queue at the gate,
            // or the two would wait for each other: its configuration calls go past the gate and
            // its push_frame is refused. A synchronous frame does not depend on the worker, hence
            // kNever.
            const CallGate::Pass pass =
                gate_.enter("frame_process", synchronous ? Waits::kNever : Waits::kForWorker);
            // The engine assigns its results into these collections; kept
            // from frame to frame, they reuse their polylines' storage, and
            // each frame's pixels are copied out into buffers of its own
            // before the gate is left. A frame whose pose was refused leaves
            // them as the previous frame left them: only an accepted frame's
            // are read.
            accepted = engine_->frameProcess(synchronous, token, 0, width, height, record, points, lines_, zonesA_,
                                             zonesB_);
            // Read before the gate is left; afterwards another thread's frame could already have
            // replaced the report, and the caller would get the angles and status of the wrong
            // frame.
            report = companion_->lastFrame();
            if (accepted && report.status == qvar::FrameStatus::kAccepted) {
                lines = packPolylines(lines_, pool_);
                zonesA = packPolylines(zonesA_, pool_);
                zonesB = packPolylines(zonesB_, pool_);
            }
        }
        // The worker will not hand back a frame that was refused, so its data is let go here. In
        // synchronous mode, or without a callback, the token is null.
        if (!accepted) {
            callback_->reclaim(token);
            return makeFrameResult(false, py::none(), reportObject(report));
        }
        // The frame was taken but gave no overlay. For a camera tilted too far, for instance,
        // accepted is true and the status is kOffNadir, so nothing was packed and Python receives
        // True, None and a report with the angle. A full queue differs: accepted is false and the
        // branch above returns False.
        if (!lines) {
            return makeFrameResult(true, py::none(), reportObject(report));
        }
        return makeFrameResult(
            true, overlayObject(std::move(points), std::move(lines), std::move(zonesA), std::move(zonesB), flat),
            reportObject(report));
    }

    // Follows frameProcess in its synchronous form: the same bypass inside the callback, the same
    // gate and the same reading of the report before the gate is left. No data token is involved,
    // because the result goes straight back to the caller.
    py::object computeVisible(int width, int height, const qvar::TelemetryRecord& telemetry) {
        if (inOwnCallback()) {
            // As a synchronous frame_process from the callback: the worker
            // runs, and the engine refuses at once, touching nothing.
            qvar::VisibleOverlay unused;
            bool accepted;
            {
                GilRelease release;
                accepted = companion_->computeVisible(width, height, telemetry, unused);
            }
            qvar::FrameReport report;
            report.status = accepted ? qvar::FrameStatus::kAccepted : qvar::FrameStatus::kWrongMode;
            return makeFrameResult(accepted, py::none(), reportObject(report));
        }
        const qvar::TelemetryRecord record = telemetry;
        bool accepted;
        qvar::FrameReport report;
        std::vector<std::size_t> pointIndices;
        qvar::PixelPoints points;
        std::vector<std::size_t> lineIndices;
        std::vector<std::size_t> zoneLinesA;
        std::vector<std::size_t> zoneLinesB;
        std::unique_ptr<PolylineSequence> lines;
        std::unique_ptr<PolylineSequence> zonesA;
        std::unique_ptr<PolylineSequence> zonesB;
        {
            GilRelease release;
            const CallGate::Pass pass = gate_.enter("compute_visible", Waits::kNever);
            // Kept from frame to frame, as frame_process's collections: the
            // projection reuses their storage, and each frame's pixels are
            // copied out before the gate is left.
            accepted = companion_->computeVisible(width, height, record, visible_);
            report = companion_->lastFrame();
            if (accepted && report.status == qvar::FrameStatus::kAccepted) {
                pointIndices = visible_.pointIndices;
                points = visible_.points;
                lineIndices = visible_.lineIndices;
                zoneLinesA = visible_.zoneLinesA;
                zoneLinesB = visible_.zoneLinesB;
                lines = packPolylines(visible_.lines, pool_);
                zonesA = packPolylines(visible_.zonesA, pool_);
                zonesB = packPolylines(visible_.zonesB, pool_);
            }
        }
        // Covers both a refused frame and a failed pose check; accepted tells them apart, and the
        // report gives the reason.
        if (!lines) {
            return makeFrameResult(accepted, py::none(), reportObject(report));
        }
        py::object overlay = py::handle(gVisibleOverlay)(
            indexArray(pointIndices), pointsToArray(std::move(points)), indexArray(lineIndices),
            sequenceObject(std::move(lines)), indexArray(zoneLinesA), sequenceObject(std::move(zonesA)),
            indexArray(zoneLinesB), sequenceObject(std::move(zonesB)));
        return makeFrameResult(true, overlay, reportObject(report));
    }

    // Enters no gate, so it can be called from the callback and while another thread is inside a
    // long frame call. The GIL is taken back before the report becomes a Python object.
    py::object lastFrame() const {
        qvar::FrameReport report;
        {
            GilRelease release;
            report = companion_->lastFrame();
        }
        return reportObject(report);
    }

    void setResultCallback(const py::object& callback) {
        refuseFromOwnCallback("set_result_callback");
        // The Python callable goes into the shared state first. When install returns false, the
        // forwarder that the engine holds is left as it is.
        if (!callback_->install(callback)) {
            return;
        }
        // The forwarder holds the state through a shared pointer because the engine can outlive
        // this object: released from its own callback, it is destroyed later on another thread.
        // For the same reason it captures no member through this. The companion pointer stays
        // valid while the forwarder runs, since the engine itself is making the call.
        std::shared_ptr<CallbackState> state = callback_;
        const LiveEngine* owner = this;
        const qvar::ArEngineCompanion* companion = companion_;
        qvar::ResultCallback forward = [state, owner, companion](void*& data, cv::Mat&, qvar::PixelPoints& points,
                                                                 qvar::PixelPolylines& lines,
                                                                 qvar::PixelPolylines& zonesA,
                                                                 qvar::PixelPolylines& zonesB) {
            // On the worker, inside the callback: the frame being reported.
            const qvar::FrameReport report = companion->lastFrame();
            state->invoke(owner, [&](const py::object& callable) {
                // Reclaimed before the callable is looked at, so the data's reference is released
                // even when the callback has been removed since the frame was queued.
                const py::object carried = state->reclaim(data);
                if (!callable || callable.is_none()) {
                    return;
                }
                // The worker passes its own copies of the collections, so the points can be moved
                // into the array. The six arguments are positional, and their order is part of the
                // interface that Python callbacks are written against.
                callable(carried, pointsToArray(std::move(points)), polylinesToSequence(lines),
                         polylinesToSequence(zonesA), polylinesToSequence(zonesB), reportObject(report));
            });
        };
        GilRelease release;
        const CallGate::Pass pass = gate_.enter("set_result_callback", Waits::kNever);
        engine_->setResultCallback(std::move(forward));
    }

    py::object locateTargets(const py::object& boxes, int width, int height,
                             const qvar::TelemetryRecord& telemetry) {
        const qvar::TargetBoxes targets = boxesFromArray(boxes, "boxes");
        const qvar::TelemetryRecord record = telemetry;
        std::vector<qvar::TargetLocation> located;
        {
            GilRelease release;
            // Its own filters and the query camera: nothing that a call
            // waiting for the worker uses.
            const auto pass = enterGateOrBypass(gate_, "locate_targets", Waits::kNever);
            located = engine_->locateTargets(targets, width, height, record);
        }
        const auto count = static_cast<py::ssize_t>(located.size());
        // The explicit vectors are taken as array shapes. Five locations give positions of shape
        // (5, 3) and zones of shape (5,); an empty result gives (0, 3) and (0,). The count comes
        // from what the engine returned, which also bounds the unchecked writes below.
        py::array_t<double> positions(std::vector<py::ssize_t>{count, 3});
        py::array_t<int32_t> zones(std::vector<py::ssize_t>{count});
        auto position = positions.mutable_unchecked<2>();
        auto zone = zones.mutable_unchecked<1>();
        for (py::ssize_t i = 0; i < count; ++i) {
            const qvar::TargetLocation& location = located[static_cast<std::size_t>(i)];
            position(i, 0) = location.position.x;
            position(i, 1) = location.position.y;
            position(i, 2) = location.position.z;
            zone(i) = location.zone;
        }
        return makeTargetLocations(positions, zones);
    }

    // Python passes the exception's type, value and traceback, which are ignored. Returning false,
    // and not the result of stop, is what lets an exception raised in the with block carry on;
    // true would swallow it.
    bool exit(const py::args&) {
        stop();
        return false;
    }

private:
    // Takes over the pixels and sequences and needs the GIL. The sequences become Python objects
    // in both forms, because the flat arrays are made from the sequence object and are views of
    // its buffer, not second copies of the pixels.
    static py::object overlayObject(qvar::PixelPoints&& points, std::unique_ptr<PolylineSequence> lines,
                                    std::unique_ptr<PolylineSequence> zonesA,
                                    std::unique_ptr<PolylineSequence> zonesB, bool flat) {
        py::object lineSequence = sequenceObject(std::move(lines));
        py::object zoneSequenceA = sequenceObject(std::move(zonesA));
        py::object zoneSequenceB = sequenceObject(std::move(zonesB));
        if (flat) {
            return makeFrameOverlay(pointsToArray(std::move(points)), sequenceToFlatArrays(lineSequence),
                                    sequenceToFlatArrays(zoneSequenceA), sequenceToFlatArrays(zoneSequenceB));
        }
        return makeFrameOverlay(pointsToArray(std::move(points)), lineSequence, zoneSequenceA, zoneSequenceB);
    }

    // Without an installed callback nobody would receive the object back, so no reference is kept
    // and the token is null. Both the null handle and Python's None count as no callback.
    void* carry(const py::object& data) {
        if (callback_->callable.is_none() || !callback_->callable) {
            return nullptr;
        }
        return callback_->carry(data);
    }

    // Must stay declared ahead of companion_, whose initialiser reads it: members are initialised
    // in order of declaration. The destructor empties it, either by reset or by moving it to the
    // releasing thread.
    std::shared_ptr<qvar::ArEngine> engine_;
    // The engine's host-side interface (the same object); lives as long as
    // engine_.
    qvar::ArEngineCompanion* companion_;
    // Shared with the forwarder installed in the engine, so it remains valid for a worker that is
    // still finishing after this object has gone.
    std::shared_ptr<CallbackState> callback_;
    // One Python call at a time into the engine; entered only with the GIL
    // released.
    CallGate gate_;
    // frame_process's result collections, reused from frame to frame; guarded
    // by gate_.
    qvar::PixelPolylines lines_;
    qvar::PixelPolylines zonesA_;
    qvar::PixelPolylines zonesB_;
    // compute_visible's lists, reused in the same way; guarded by gate_.
    qvar::VisibleOverlay visible_;
    // The pixel buffers of frame_process's dropped sequences, for later frames.
    std::shared_ptr<PixelBufferPool> pool_ = std::make_shared<PixelBufferPool>();
};

// Serves both the class's initialiser and the module function. Arguments are converted under the
// GIL, and the engine is then built without it, so that reading the dataset does not hold up other
// Python threads.
std::unique_ptr<ArEngineObject> create(const py::object& vectorUrl, const py::object& settingsFile) {
    const std::string vector = pathArgument(vectorUrl);
    const SettingsArgument settings = settingsArgument(settingsFile);
    std::shared_ptr<qvar::ArEngine> engine;
    std::string failure;
    {
        GilRelease release;
        try {
            engine = settings.settings ? qvar::create2dArEngine(vector, *settings.settings)
                                       : qvar::create2dArEngine(vector, settings.path);
        } catch (const std::invalid_argument& error) {
            // Only the text is kept here, because a Python exception cannot be raised while the
            // GIL is released. Exceptions of other types leave the function unchanged.
            failure = error.what();
        }
    }
    // The engine is null exactly when the library refused its input. The dataset and the settings'
    // files are passed along so that the error can depend on them: a missing file is reported
    // differently from one with unusable content. This call has to throw, since the return below
    // relies on having an engine.
    if (!engine) {
        std::vector<std::string> files = settings.files();
        files.push_back(vector);
        raiseConstructionError(failure, files);
    }
    return std::make_unique<ArEngineObject>(std::move(engine));
}

// This is the help text Python users see. Its rules for calls from the callback mirror the gate
// choices in the methods above, so a method that changes how it enters the gate needs its sentence
// here changed as well.
const char* const kClassDoc = R"(Projects the features of a vector dataset into video frames.

Create it with ``create_2d_ar_engine(vector_url, settings_file)``; optionally
configure it (set_result_callback, set_zone_widths, set_target_snapping,
set_targets); call ``start`` once; then for every frame ``frame_process``
(with the mode given to start) or, in asynchronous mode, ``push_frame``;
finally ``stop``. Used as a context manager, leaving the ``with`` block stops
the engine.

Pixels are NumPy int32 arrays of (column, row), one row per pixel; they may lie
outside the frame and hold -2147483648 where a coordinate has no value. The GIL
is released while the library computes. In asynchronous mode the engine's
worker thread calls the result callback with the GIL taken; an exception the
callback raises goes to ``sys.unraisablehook`` and the worker goes on.
Calls from several Python threads are taken one at a time.

From the result callback: set_zone_widths, set_target_snapping, set_targets,
locate_targets and a synchronous frame_process (refused: the worker runs)
always work; push_frame works unless another thread is inside an engine call
that waits for the worker (an asynchronous frame_process, stop or start),
when it raises RuntimeError at once; stop only asks the worker to end after
the callback; start, set_result_callback and an asynchronous frame_process
raise RuntimeError. No call from the callback waits for the worker. Releasing
the engine stops it (ending and waiting for its worker).)";

}  // namespace

void bindArEngine(py::module_& module) {
    py::list statuses;
    for (const auto& status : kFrameStatuses) {
        statuses.append(py::make_tuple(status.first, static_cast<int>(status.second)));
    }
    gFrameStatus = addIntEnum(module, "FrameStatus", statuses,
                              "What became of one frame offered to a 2D AR engine: NO_FRAME, none offered yet; "
                              "ACCEPTED, its pose passed the check and its overlay was computed; QUEUED, "
                              "push_frame queued it (the callback reports its fate); refused: NOT_STARTED "
                              "(intake disabled), WRONG_MODE (the call does not fit the mode the engine was "
                              "started in), QUEUE_FULL; taken without an overlay: OFF_NADIR (the off-nadir "
                              "angle is not below OFF_NADIR_LIMIT_DEGREES), BANKED (roll beyond "
                              "ROLL_LIMIT_DEGREES while the gimbal's yaw is within GIMBAL_YAW_LIMIT_DEGREES), "
                              "CAMERA_BELOW_GROUND, RELEASED_UNPROCESSED (the engine stopped while it waited in "
                              "the queue), FAILED (processing failed on the worker).")
                       .ptr();
    // The field names must keep the order in which reportObject passes its values: status,
    // off-nadir angle, roll, gimbal yaw.
    gFrameReport = addNamedTuple(module, "FrameReport", "status off_nadir_angle roll gimbal_yaw",
                                 "One frame's status and the angles of its pose check: status, a FrameStatus; "
                                 "off_nadir_angle, the camera's off-nadir angle, roll, the platform's smoothed "
                                 "roll, gimbal_yaw, the gimbal's smoothed yaw (degrees, signed; the check "
                                 "compares absolute values); NaN for a frame that did not reach the check.")
                       .ptr();
    gVisibleOverlay =
        addNamedTuple(module, "VisibleOverlay",
                      "point_indices points line_indices lines zone_lines_a zones_a zone_lines_b zones_b",
                      "The features of one frame that lie in view, what compute_visible returns: point_indices, "
                      "an (N,) int64 array of positions in frame_process's points (the dataset's point "
                      "features), increasing, and points, their (N, 2) int32 pixels; line_indices, the "
                      "positions in frame_process's lines (line strings and polygon rings), increasing, and "
                      "lines, a PolylineSequence of their pixels; zone_lines_a, for each zone-A ring in view, "
                      "the position of the line its buffer surrounds (repeated for a buffer of several rings), "
                      "and zones_a, the rings' pixels; zone_lines_b and zones_b, the same for zone B.")
            .ptr();
    py::class_<ArEngineObject> engineClass(module, "ArEngine", kClassDoc);
    GuardedMethods<py::class_<ArEngineObject>> engine(engineClass);
    // The factory returns a unique_ptr, so the Python object owns the engine object, and the
    // destructor above runs when Python drops its last reference.
    engine.def(py::init(&create), py::arg("vector_url"), py::arg("settings_file"),
               "Same as create_2d_ar_engine.");
    engine.def("start", &ArEngineObject::start, py::arg("synchronous"),
               "Enables frame intake; with synchronous False also starts the worker thread. Returns True.");
    engine.def("reserved", &ArEngineObject::reserved, "Does nothing and returns False.");
    engine.def("stop", &ArEngineObject::stop,
               "Disables frame intake; ends the worker and waits for it. Frames still queued are dropped "
               "unprocessed. From the result callback it only asks the worker to end after the callback. "
               "Returns True.");
    engine.def("set_target_snapping", &ArEngineObject::setTargetSnapping, py::arg("enabled"),
               "Switches target snapping on or off. Between frames or from the result callback.");
    engine.def("set_targets", &ArEngineObject::setTargets, py::arg("boxes"),
               "Stores the target boxes, an (N, 4) integer array of x, y, width, height (pixels, (x, y) the "
               "top-left corner), and returns True; returns False and keeps the previous boxes while snapping "
               "is off. Between frames or from the result callback.");
    engine.def("push_frame", &ArEngineObject::pushFrame, py::arg("width"), py::arg("height"), py::arg("telemetry"),
               py::arg("data") = py::none(),
               "Offers one width x height frame to the worker without waiting (asynchronous mode). Returns True "
               "if it was queued, False when intake is disabled or the engine takes no more frames. The results "
               "arrive only through the result callback, with `data` (any object, kept while a callback is "
               "installed). From the result callback, RuntimeError while another thread waits for the worker.");
    // flat comes after the keyword-only marker, so it has to be named: frame_process(True, 1920,
    // 1080, telemetry, None, True) raises TypeError, while flat=True in place of the last value
    // works.
    engine.def("frame_process", &ArEngineObject::frameProcess, py::arg("synchronous"), py::arg("width"),
               py::arg("height"), py::arg("telemetry"), py::arg("data") = py::none(), py::kw_only(),
               py::arg("flat") = false,
               "Processes one width x height frame and returns FrameResult(accepted, overlay, report). "
               "synchronous True computes on the calling thread; False queues the frame and waits for the "
               "worker. accepted is False when the frame was refused (intake disabled, queue full, or the mode "
               "does not match the engine's). overlay is a FrameOverlay(points (N, 2) int32, lines, zones_a, "
               "zones_b: PolylineSequence objects, sequences of (M, 2) int32 arrays made on access from one "
               "buffer per sequence), or None when the frame was refused or its pose failed the engine's check. "
               "report is a FrameReport(status, off_nadir_angle, roll, gimbal_yaw): the FrameStatus (ACCEPTED, "
               "OFF_NADIR, BANKED, NOT_STARTED, ...) and the pose check's angles in degrees (NaN when the frame "
               "did not reach the check). With flat True, lines, zones_a and zones_b are each one "
               "PolylinePixels(pixels, offsets) instead: views of the same buffers.");
    engine.def("compute_visible", &ArEngineObject::computeVisible, py::arg("width"), py::arg("height"),
               py::arg("telemetry"),
               "Processes one width x height frame as a synchronous frame_process does (the same intake, "
               "telemetry smoothing and pose check) but projects only the features that can show in it, so "
               "that its cost follows what is in view rather than the whole dataset. Returns "
               "FrameResult(accepted, overlay, report) with overlay a VisibleOverlay: every feature that "
               "frame_process would give a pixel inside the frame, with its position in frame_process's "
               "collections and exactly frame_process's pixels (a few features just outside the frame may "
               "come too); zones of the last set_zone_widths, built for the lines in view. It never snaps "
               "onto targets and writes no diagnostic line. overlay is None when the frame was refused "
               "(accepted False: intake disabled, or the engine was started asynchronously) or its pose "
               "failed the check (report says why). Synchronous mode only.");
    engine.def("last_frame", &ArEngineObject::lastFrame,
               "The FrameReport of the last frame: inside the result callback, the frame it reports; on any "
               "other thread, the last frame_process or push_frame call's (QUEUED after a push_frame that "
               "queued its frame, or the refusal's reason).");
    engine.def("set_result_callback", &ArEngineObject::setResultCallback, py::arg("callback"),
               "Installs callback(data, points, lines, zones_a, zones_b, report), called on the worker thread "
               "once per processed frame; lines and the zones are PolylineSequence objects, report the frame's "
               "FrameReport (the collections are empty when its status is not ACCEPTED: the pose check refused "
               "it, or the engine stopped before processing it). None removes it. Before start or between "
               "frames.");
    engine.def("set_zone_widths", &ArEngineObject::setZoneWidths, py::arg("width_a"), py::arg("width_b"),
               "Stores both zone widths (units of 1e-5 degrees, about a metre) and, if their sum is positive, "
               "rebuilds the buffer zones around the dataset's lines (for frame_process, when its next frame "
               "needs them; compute_visible builds those in view). Returns True. Between frames or from the "
               "result callback.");
    engine.def("locate_targets", &ArEngineObject::locateTargets, py::arg("boxes"), py::arg("width"),
               py::arg("height"), py::arg("telemetry"),
               "Locates each box ((N, 4) integers x, y, width, height of a width x height frame) on the ground. "
               "Returns TargetLocations(positions (N, 3) float64 of longitude (degrees), latitude (degrees), "
               "height (metres), NaN where the corner's ray misses the ground; zones (N,) int32: 0 none, 1 zone "
               "A, 2 zone B).");
    // Hands back the same Python object and does not start the engine, so code inside a with block
    // still has to call start.
    engine.def("__enter__", [](const py::object& self) { return self; }, "Returns the engine.");
    engine.def("__exit__", &ArEngineObject::exit, "Stops the engine (as stop) and lets an exception pass.");
    // Uses the same create as the initialiser, so both ways of making an engine convert arguments
    // and report failures alike. As a module function it is not defined through GuardedMethods and
    // names its call guard itself.
    module.def("create_2d_ar_engine", &create, py::call_guard<ModuleCall>(), py::arg("vector_url"),
               py::arg("settings_file"),
               "Creates a 2D AR engine from a vector dataset (any name GDAL opens; layers in another "
               "coordinate system are transformed to longitude/latitude degrees) and a camera: a settings file's "
               "path or a CameraSettings. FileNotFoundError when a named file does not exist, "
               "OSError when a file cannot be opened, ValueError when a file holds what the library refuses; "
               "the message is the library's.");
}

}  // namespace qvpy
