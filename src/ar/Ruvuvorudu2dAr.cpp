#include "ar/Ruvuvorudu2dAr.h"

#include <cmath>
#include <exception>
#include <string_view>
#include <utility>

#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"
#include "toolkit/Util/DiagnosticLine.h"

namespace qvar {
namespace {

// The engine's intake takes every offered frame and pairs it with its own
// telemetry.
constexpr int32_t kIntakeDecimation = 1;
constexpr int32_t kIntakeDepth = 1;

static_assert(FrameEngine::kQueueCapacity == static_cast<std::size_t>(ArEngine::kFrameQueueCapacity),
              "the intake queue holds what the interface promises");

// The status board of the engine whose worker runs on this thread.
thread_local const FrameStatusBoard* tWorkerBoard = nullptr;

// The line written for a failure that carries no message of its own.
constexpr std::string_view kUnknownException = "unknown exception";

// Writes the line of a failure on the worker. Writing can fail too (no memory
// for the line, a standard output that throws); the worker goes on all the
// same.
void reportFailure(std::string_view text) noexcept {
    try {
        toolkit::writeDiagnosticLine(text);
    } catch (...) {
    }
}

}  // namespace

bool PoseLimits::acceptable(const GeoInfo& geo, double offNadir) const {
    const double gimbalYawDeg = std::fabs(geo[kGimbalYaw]) * spatial::kRadToDeg;
    const double rollDeg = std::fabs(geo[kRoll]) * spatial::kRadToDeg;
    const bool banked = gimbalYawDeg < gimbalYawLimit && rollDeg > rollLimit;
    return offNadir * spatial::kRadToDeg < offNadirLimit && !banked;
}

FrameReport PoseLimits::check(const GeoInfo& geo, double offNadir) const {
    // The comparisons of acceptable, on the same values.
    const double gimbalYawDeg = std::fabs(geo[kGimbalYaw]) * spatial::kRadToDeg;
    const double rollDeg = std::fabs(geo[kRoll]) * spatial::kRadToDeg;
    const double offNadirDeg = offNadir * spatial::kRadToDeg;
    const bool banked = gimbalYawDeg < gimbalYawLimit && rollDeg > rollLimit;
    FrameReport report;
    report.status = !(offNadirDeg < offNadirLimit) ? FrameStatus::kOffNadir
                    : banked                      ? FrameStatus::kBanked
                                                  : FrameStatus::kAccepted;
    report.offNadirAngle = offNadirDeg;
    report.roll = geo[kRoll] * spatial::kRadToDeg;
    report.gimbalYaw = geo[kGimbalYaw] * spatial::kRadToDeg;
    return report;
}

namespace {

FrameReport withGround(FrameReport report, const ArCalculator& calculator) {
    // The frame is computed as any accepted one (the call's results stay
    // what they are); its report says that the camera lies below the
    // elevation model, where the overlay cannot be right.
    const std::shared_ptr<const TerrainModel>& terrain = calculator.terrain();
    if (report.status != FrameStatus::kAccepted || !terrain) {
        return report;
    }
    const motion::GeoCamera& camera = calculator.projectionCamera();
    if (terrain->cameraBelowGround(camera.position(),
                                   camera.groundHeight() + spatial::GroundPlane::kGroundPlaneOffset)) {
        report.status = FrameStatus::kCameraBelowGround;
    }
    return report;
}

bool computed(const FrameReport& report) {
    return report.status == FrameStatus::kAccepted || report.status == FrameStatus::kCameraBelowGround;
}

}  // namespace

Ruvuvorudu2dAr::Ruvuvorudu2dAr(std::map<std::string, std::string>& parameters)
    : resultCallback(std::make_shared<ResultCallback>()),
      frameEngine(std::make_shared<FrameEngine>()),
      calculator(nullptr),
      handoff(std::make_shared<ResultHandoff>()),
      locateFilters(makeTelemetryFilters()),
      board(std::make_shared<FrameStatusBoard>()) {
    frameEngine->setDecimation(kIntakeDecimation);
    frameEngine->setDepth(kIntakeDepth);
    calculator = std::make_shared<ArCalculator>(parameters);
}

Ruvuvorudu2dAr::Ruvuvorudu2dAr(const std::string& vectorUrl, const CameraSettings& settings)
    : resultCallback(std::make_shared<ResultCallback>()),
      frameEngine(std::make_shared<FrameEngine>()),
      calculator(nullptr),
      handoff(std::make_shared<ResultHandoff>()),
      locateFilters(makeTelemetryFilters()),
      board(std::make_shared<FrameStatusBoard>()) {
    frameEngine->setDecimation(kIntakeDecimation);
    frameEngine->setDepth(kIntakeDepth);
    calculator = std::make_shared<ArCalculator>(vectorUrl, settings);
}

Ruvuvorudu2dAr::~Ruvuvorudu2dAr() {
    frameEngine->disable();
    if (!worker) {
        return;
    }
    closeQueue();
    if (onWorkerThread()) {
        // Released inside its own callback: the worker cannot wait for
        // itself. It returns from the callback, finds the queue closed and
        // ends, releasing the state it holds.
        worker->detach();
    } else if (worker->joinable()) {
        worker->join();
    }
}

bool Ruvuvorudu2dAr::poseAcceptable(const GeoInfo& geo, double offNadir) const {
    return limits.acceptable(geo, offNadir);
}

FrameReport Ruvuvorudu2dAr::lastFrame() const {
    return tWorkerBoard == board.get() ? board->worker() : board->call();
}

FrameStatus Ruvuvorudu2dAr::intakeRefusal() const {
    if (!frameEngine->enabled() || frameEngine->closed()) {
        return FrameStatus::kNotStarted;
    }
    if (!workerRunning() || onWorkerThread()) {
        return FrameStatus::kWrongMode;
    }
    return FrameStatus::kQueueFull;
}

bool Ruvuvorudu2dAr::reportCall(const FrameReport& report, bool accepted) {
    board->setCall(report);
    return accepted;
}

bool Ruvuvorudu2dAr::workerRunning() const { return worker && worker->joinable(); }

bool Ruvuvorudu2dAr::onWorkerThread() const {
    return worker && worker->get_id() == std::this_thread::get_id();
}

void Ruvuvorudu2dAr::closeQueue() {
    // A host may wait in frameProcess for one of these frames: a stop from
    // inside the callback while the host's frame is queued behind the one in
    // hand. It is released too; its frame has no overlay.
    const FrameReport released = FrameStatusBoard::unchecked(FrameStatus::kReleasedUnprocessed);
    for (const std::shared_ptr<InputFrame>& frame : frameEngine->close()) {
        handoff->publish(*frame, released);
    }
}

void Ruvuvorudu2dAr::endWorker() {
    if (!worker) {
        return;
    }
    // Frames still queued are released unprocessed.
    closeQueue();
    if (onWorkerThread()) {
        // A stop from inside the callback only asks: the worker ends once the
        // callback has returned, and a later stop or start on the host waits
        // for it.
        return;
    }
    if (worker->joinable()) {
        worker->join();
    }
    worker.reset();
}

bool Ruvuvorudu2dAr::start(bool synchronousMode) {
    synchronous = synchronousMode;
    if (!synchronousMode) {
        if (worker && frameEngine->closed()) {
            // A worker asked to stop from inside its callback.
            if (onWorkerThread()) {
                frameEngine->open();
            } else {
                endWorker();
            }
        }
        if (!worker) {
            // Every frame of the worker needs the whole dataset's zones:
            // built here, on the host's thread, before the first one.
            calculator->buildPendingZones();
            frameEngine->open();
            worker = std::make_shared<std::thread>(
                &Ruvuvorudu2dAr::run,
                WorkerContext{resultCallback, frameEngine, calculator, handoff, limits, board});
        }
    }
    frameEngine->enable();
    return true;
}

bool Ruvuvorudu2dAr::reserved() { return false; }

bool Ruvuvorudu2dAr::stop() {
    frameEngine->disable();
    // A worker is ended whatever mode the last start named, so that no thread
    // outlives the engine's control.
    endWorker();
    return true;
}

void Ruvuvorudu2dAr::setTargetSnapping(bool enabled) { calculator->setTargetSnapping(enabled); }

bool Ruvuvorudu2dAr::setTargets(const TargetBoxes& boxes) {
    const TargetBoxes copy = boxes;
    return calculator->setTargets(copy);
}

bool Ruvuvorudu2dAr::pushFrame(void* data, uint64_t /*unused*/, int width, int height,
                               const TelemetryRecord& telemetry) {
    // Without a worker nothing would ever take the frame.
    if (!workerRunning()) {
        return reportCall(FrameStatusBoard::unchecked(intakeRefusal()), false);
    }
    if (!frameEngine->pushFrame(data, width, height, telemetry)) {
        return reportCall(FrameStatusBoard::unchecked(intakeRefusal()), false);
    }
    return reportCall(FrameStatusBoard::unchecked(FrameStatus::kQueued), true);
}

void Ruvuvorudu2dAr::copyResults(PixelPoints& points, PixelPolylines& lines, PixelPolylines& zonesA,
                                 PixelPolylines& zonesB) const {
    points = calculator->pointPixels();
    lines = calculator->linePixels();
    zonesA = calculator->zonePixelsA();
    zonesB = calculator->zonePixelsB();
}

bool Ruvuvorudu2dAr::frameProcess(bool synchronousCall, void* data, uint64_t /*unused*/, int width,
                                  int height, const TelemetryRecord& telemetry, PixelPoints& points,
                                  PixelPolylines& lines, PixelPolylines& zonesA,
                                  PixelPolylines& zonesB) {
    if (synchronousCall) {
        // Computing here while the worker runs would share its calculator.
        if (workerRunning()) {
            return reportCall(FrameStatusBoard::unchecked(FrameStatus::kWrongMode), false);
        }
        toolkit::writeDiagnosticLine("frameProcess:frameStream:begin!");
        std::shared_ptr<InputFrame> frame;
        const bool accepted = frameEngine->makeFrame(data, width, height, telemetry, frame);
        toolkit::writeDiagnosticLine(accepted ? "frameProcess:frameStream:finish:1"
                                     : "frameProcess:frameStream:finish:0");
        if (!accepted) {
            return reportCall(FrameStatusBoard::unchecked(intakeRefusal()), false);
        }
        toolkit::writeDiagnosticLine("frameProcess:calculating:begin!");
        calculator->updateProjectionCamera(frame->geo);
        const FrameReport report = withGround(limits.check(frame->geo, calculator->offNadirAngle()), *calculator);
        if (computed(report)) {
            calculator->computeOverlay(frame->width, frame->height);
            toolkit::writeDiagnosticLine("frameProcess:calculating:finish!");
            copyResults(points, lines, zonesA, zonesB);
        }
        toolkit::writeDiagnosticLine("frameProcess:calculating:return!");
        return reportCall(report, true);
    }

    // Without a worker nobody would ever take the frame or release the wait;
    // on the worker itself the wait would never end.
    if (!workerRunning() || onWorkerThread() || !frameEngine->hasRoom()) {
        return reportCall(FrameStatusBoard::unchecked(intakeRefusal()), false);
    }
    std::shared_ptr<InputFrame> frame;
    if (!frameEngine->makeFrame(data, width, height, telemetry, frame)) {
        return reportCall(FrameStatusBoard::unchecked(intakeRefusal()), false);
    }
    // The hand-off waits for this very frame, whatever was queued before it.
    handoff->reset(*frame);
    if (!frameEngine->push(frame)) {
        return reportCall(FrameStatusBoard::unchecked(intakeRefusal()), false);
    }
    const FrameReport report = handoff->wait();
    if (computed(report)) {
        copyResults(points, lines, zonesA, zonesB);
    }
    return reportCall(report, true);
}

void Ruvuvorudu2dAr::setResultCallback(ResultCallback callback) {
    *resultCallback = std::move(callback);
}

bool Ruvuvorudu2dAr::setZoneWidths(int widthA, int widthB) {
    // As the dataset does, widths whose sum is not positive change nothing.
    if (static_cast<std::int64_t>(widthA) + widthB > 0) {
        builtZoneWidthA = widthA;
        builtZoneWidthB = widthB;
    }
    // Frames of the worker project the whole dataset: with the worker
    // running the zones are rebuilt here, as ever. Otherwise they wait for
    // the first frame that needs them (a synchronous frameProcess, or start
    // in asynchronous mode): a host that draws through computeVisible never
    // holds them all.
    if (workerRunning()) {
        return calculator->setZoneWidths(widthA, widthB);
    }
    return calculator->deferZoneWidths(widthA, widthB);
}

bool Ruvuvorudu2dAr::computeVisible(int width, int height, const TelemetryRecord& telemetry,
                                    VisibleOverlay& overlay) {
    // Computing here while the worker runs would share its calculator.
    if (workerRunning()) {
        return reportCall(FrameStatusBoard::unchecked(FrameStatus::kWrongMode), false);
    }
    std::shared_ptr<InputFrame> frame;
    if (!frameEngine->makeFrame(nullptr, width, height, telemetry, frame)) {
        return reportCall(FrameStatusBoard::unchecked(intakeRefusal()), false);
    }
    calculator->updateProjectionCamera(frame->geo);
    const FrameReport report = withGround(limits.check(frame->geo, calculator->offNadirAngle()), *calculator);
    if (!computed(report)) {
        return reportCall(report, true);
    }
    const motion::GeoCamera& camera = calculator->projectionCamera();
    // A frame without pixels keeps the last calibration, as frameProcess's
    // projection does; before any, the one of the settings' image size.
    if (!visibleCalibrated) {
        visibleCalibration = calculator->calibration();
        visibleCalibrated = true;
    }
    if (static_cast<uint32_t>(frame->width) * static_cast<uint32_t>(frame->height) != 0) {
        visibleCalibration = spatial::imageCalibration(camera.referencePoints(), frame->width, frame->height);
    }
    if (!visible) {
        visible = std::make_unique<VisibleProjection>(calculator->context());
        if (calculator->earthModel() == spatial::EarthModel::kEllipsoid) {
            visible->setEarthCentred(calculator->earthCentredPoints(), calculator->earthCentredLines(),
                                     camera.georeference().ellipsoid());
        }
    }
    const spatial::PixelMapping mapping(spatial::inverseCalibration(visibleCalibration));
    visible->project(camera.groundProjection(), mapping, frame->width, frame->height, builtZoneWidthA,
                     builtZoneWidthB, overlay);
    return reportCall(report, true);
}

std::vector<TargetLocation> Ruvuvorudu2dAr::locateTargets(const TargetBoxes& boxes, int width,
                                                          int height,
                                                          const TelemetryRecord& telemetry) {
    // The filters advance once per call, whatever the number of boxes; no
    // pose check is made.
    calculator->updateQueryCamera(toGeoInfo(telemetry, locateFilters));
    return locateBoxes(boxes, width, height);
}

std::vector<TargetLocation> Ruvuvorudu2dAr::locateBoxes(const TargetBoxes& boxes, int width, int height) {
    std::vector<TargetLocation> locations;
    locations.reserve(boxes.size());
    for (const cv::Rect& box : boxes) {
        locations.push_back(calculator->locateBox(box, width, height));
    }
    return locations;
}

std::vector<TargetLocation> Ruvuvorudu2dAr::locateTargetsAndPixels(const TargetBoxes& boxes,
                                                                   const std::vector<cv::Point>& pixels, int width,
                                                                   int height, const TelemetryRecord& telemetry,
                                                                   std::vector<Vertex3>& pixelPositions) {
    // One advance of the filters for the boxes and the pixels together, as
    // one locateTargets call makes.
    calculator->updateQueryCamera(toGeoInfo(telemetry, locateFilters));
    std::vector<TargetLocation> locations = locateBoxes(boxes, width, height);
    pixelPositions.clear();
    pixelPositions.reserve(pixels.size());
    for (const cv::Point& pixel : pixels) {
        pixelPositions.push_back(calculator->locatePixel(pixel, width, height));
    }
    return locations;
}

void Ruvuvorudu2dAr::run(WorkerContext context) {
    tWorkerBoard = context.board.get();
    while (std::shared_ptr<InputFrame> frame = context.frameEngine->waitPop()) {
        processFrame(context, *frame);
    }
}

void Ruvuvorudu2dAr::processFrame(const WorkerContext& context, InputFrame& frame) {
    ArCalculator& calculator = *context.calculator;
    const ResultCallback& callback = *context.resultCallback;
    FrameStatusBoard& board = *context.board;
    bool published = false;
    FrameReport report = FrameStatusBoard::unchecked(FrameStatus::kFailed);
    // Whatever fails here (memory for the overlay, snapping or the callback's
    // copies, or the host's callback itself) would otherwise end the worker
    // and with it the host's process, and leave a waiting host blocked.
    try {
        calculator.updateProjectionCamera(frame.geo);
        report = withGround(context.limits.check(frame.geo, calculator.offNadirAngle()), calculator);
        if (!computed(report)) {
            board.setWorker(report);
            context.handoff->publish(frame, report);
            published = true;
            if (callback) {
                PixelPoints points;
                PixelPolylines lines;
                PixelPolylines zonesA;
                PixelPolylines zonesB;
                callback(frame.data, frame.image, points, lines, zonesA, zonesB);
            }
            return;
        }
        calculator.computeOverlay(frame.width, frame.height);
        board.setWorker(report);
        context.handoff->publish(frame, report);
        published = true;
        toolkit::writeDiagnosticLine("notify_one finish!");
        if (callback) {
            PixelPoints points = calculator.pointPixels();
            PixelPolylines lines = calculator.linePixels();
            PixelPolylines zonesA = calculator.zonePixelsA();
            PixelPolylines zonesB = calculator.zonePixelsB();
            callback(frame.data, frame.image, points, lines, zonesA, zonesB);
        }
    } catch (const std::exception& error) {
        reportFailure(error.what());
    } catch (...) {
        reportFailure(kUnknownException);
    }
    if (!published) {
        // The pose's angles stay in the report when it was checked.
        report.status = FrameStatus::kFailed;
        board.setWorker(report);
        context.handoff->publish(frame, report);
    }
}

}  // namespace qvar
