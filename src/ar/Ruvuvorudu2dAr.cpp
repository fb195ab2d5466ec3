#include "ar/Ruvuvorudu2dAr.h"

#include <cmath>
#include <exception>
#include <mutex>

#include "toolkit/Util/DiagnosticLine.h"
#include "ar/GroundLocation.h"
#include "spatial/Geodesy.h"

namespace qvar {
namespace {

// The engine's intake takes every offered frame and pairs it with its own
// telemetry.
constexpr int32_t kIntakeDecimation = 1;
constexpr int32_t kIntakeDepth = 1;

}  // namespace

Ruvuvorudu2dAr::Ruvuvorudu2dAr(std::map<std::string, std::string>& parameters)
    : frameEngine(std::make_shared<FrameEngine>()),
      calculator(nullptr),
      locateFilters(makeTelemetryFilters()) {
    frameEngine->decimation = kIntakeDecimation;
    frameEngine->depth = kIntakeDepth;
    calculator = std::make_shared<ArCalculator>(parameters);
}

Ruvuvorudu2dAr::~Ruvuvorudu2dAr() {
    frameEngine->disable();
    endWorker();
}

bool Ruvuvorudu2dAr::poseAcceptable(const GeoInfo& geo, double offNadir) const {
    const double gimbalYawDeg = std::fabs(geo[kGimbalYaw]) * spatial::kRadToDeg;
    const double rollDeg = std::fabs(geo[kRoll]) * spatial::kRadToDeg;
    const bool banked = gimbalYawDeg < gimbalYawLimit && rollDeg > rollLimit;
    return offNadir * spatial::kRadToDeg < offNadirLimit && !banked;
}

bool Ruvuvorudu2dAr::workerRunning() const { return worker && worker->joinable(); }

void Ruvuvorudu2dAr::endWorker() {
    if (!workerRunning()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(frameEngine->queueMutex);
        running = false;
    }
    frameEngine->queueCondition.notify_all();
    worker->join();
}

bool Ruvuvorudu2dAr::start(bool synchronousMode) {
    synchronous = synchronousMode;
    frameEngine->enable();
    if (!synchronousMode && !workerRunning()) {
        {
            std::lock_guard<std::mutex> lock(frameEngine->queueMutex);
            running = true;
        }
        worker = std::make_shared<std::thread>(&Ruvuvorudu2dAr::run, this);
    }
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
    return frameEngine->pushFrame(data, width, height, telemetry);
}

void Ruvuvorudu2dAr::copyResults(PixelPoints& points, PixelPolylines& lines, PixelPolylines& zonesA,
                                 PixelPolylines& zonesB) const {
    points = calculator->pointPixels;
    lines = calculator->linePixels;
    zonesA = calculator->zonePixelsA;
    zonesB = calculator->zonePixelsB;
}

bool Ruvuvorudu2dAr::frameProcess(bool synchronousCall, void* data, uint64_t /*unused*/, int width,
                                  int height, const TelemetryRecord& telemetry, PixelPoints& points,
                                  PixelPolylines& lines, PixelPolylines& zonesA,
                                  PixelPolylines& zonesB) {
    if (synchronousCall) {
        // Computing here while the worker runs would share its calculator.
        if (workerRunning()) {
            return false;
        }
        toolkit::writeDiagnosticLine("frameProcess:frameStream:begin!");
        std::shared_ptr<InputFrame> frame;
        const bool accepted = frameEngine->makeFrame(data, width, height, telemetry, frame);
        toolkit::writeDiagnosticLine(accepted ? "frameProcess:frameStream:finish:1"
                                     : "frameProcess:frameStream:finish:0");
        if (!accepted) {
            return false;
        }
        toolkit::writeDiagnosticLine("frameProcess:calculating:begin!");
        calculator->updateProjectionCamera(frame->geo);
        if (poseAcceptable(frame->geo, calculator->offNadirAngle())) {
            calculator->computeOverlay(frame->width, frame->height, true);
            toolkit::writeDiagnosticLine("frameProcess:calculating:finish!");
            copyResults(points, lines, zonesA, zonesB);
        }
        toolkit::writeDiagnosticLine("frameProcess:calculating:return!");
        return true;
    }

    // Without a worker nobody would ever take the frame or release the wait.
    if (!workerRunning()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(calculator->resultMutex);
        calculator->ready = false;
    }
    if (!frameEngine->pushFrame(data, width, height, telemetry)) {
        return false;
    }
    std::unique_lock<std::mutex> lock(calculator->resultMutex);
    toolkit::writeDiagnosticLine("_ar_result_cond.wait!");
    calculator->_ar_result_cond.wait(lock, [this] { return calculator->ready; });
    toolkit::writeDiagnosticLine("_ar_result_cond.wait finish!");
    if (resultValid) {
        copyResults(points, lines, zonesA, zonesB);
    }
    return true;
}

void Ruvuvorudu2dAr::setResultCallback(ResultCallback callback) {
    resultCallback = std::move(callback);
}

bool Ruvuvorudu2dAr::setZoneWidths(int widthA, int widthB) {
    return calculator->setZoneWidths(widthA, widthB);
}

std::vector<TargetLocation> Ruvuvorudu2dAr::locateTargets(const TargetBoxes& boxes, int width,
                                                          int height,
                                                          const TelemetryRecord& telemetry) {
    return qvar::locateTargets(boxes, width, height, telemetry, locateFilters, *calculator);
}

void Ruvuvorudu2dAr::run() {
    for (;;) {
        std::shared_ptr<InputFrame> frame;
        {
            std::unique_lock<std::mutex> lock(frameEngine->queueMutex);
            frameEngine->queueCondition.wait(
                lock, [this] { return !frameEngine->frames.empty() || !running; });
            if (!running) {
                // Frames still queued stay there and are released with the
                // frame engine.
                return;
            }
            frame = std::move(frameEngine->frames.front());
            frameEngine->frames.pop_front();
        }
        processFrame(frame);
    }
}

void Ruvuvorudu2dAr::processFrame(const std::shared_ptr<InputFrame>& frame) {
    calculator->updateProjectionCamera(frame->geo);
    const bool acceptable = poseAcceptable(frame->geo, calculator->offNadirAngle());
    if (!acceptable) {
        {
            std::lock_guard<std::mutex> lock(calculator->resultMutex);
            resultValid = false;
            calculator->ready = true;
        }
        calculator->_ar_result_cond.notify_one();
        if (resultCallback) {
            PixelPoints points;
            PixelPolylines lines;
            PixelPolylines zonesA;
            PixelPolylines zonesB;
            deliver(frame, points, lines, zonesA, zonesB);
        }
        return;
    }

    {
        std::lock_guard<std::mutex> lock(calculator->resultMutex);
        resultValid = true;
    }
    calculator->computeOverlay(frame->width, frame->height, false);
    if (resultCallback) {
        PixelPoints points = calculator->pointPixels;
        PixelPolylines lines = calculator->linePixels;
        PixelPolylines zonesA = calculator->zonePixelsA;
        PixelPolylines zonesB = calculator->zonePixelsB;
        deliver(frame, points, lines, zonesA, zonesB);
    }
}

void Ruvuvorudu2dAr::deliver(const std::shared_ptr<InputFrame>& frame, PixelPoints& points,
                             PixelPolylines& lines, PixelPolylines& zonesA, PixelPolylines& zonesB) {
    void* data = frame->data;
    try {
        resultCallback(data, frame->image, points, lines, zonesA, zonesB);
    } catch (const std::exception& error) {
        // The host's callback must not end the worker (and with it the host's
        // process); its message is reported and the next frame is processed.
        toolkit::writeDiagnosticLine(error.what());
    }
}

}  // namespace qvar
