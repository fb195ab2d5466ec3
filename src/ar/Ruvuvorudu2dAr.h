#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ar/ArCalculator.h"
#include "ar/FrameEngine.h"
#include "ar/InputFrame.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// The 2D AR engine: frame intake, the calculator that projects the dataset,
/// the pose check that decides whether a frame gets an overlay, and in
/// asynchronous mode a worker thread that processes queued frames and reports
/// through the ResultCallback.
///
/// Thread-safety: the ArEngine operations are called from the host's thread,
/// one at a time. The worker runs run() and processFrame(). The frame engine's
/// queueMutex guards its queue and `running`; the calculator's resultMutex
/// guards its `ready` flag and `resultValid`. No thread holds both.
class Ruvuvorudu2dAr : public ArEngine {
public:
    /// Platform roll beyond which a frame counts as banked (degrees).
    static constexpr double kRollLimitDeg = 9.0;
    /// Largest off-nadir angle of the optical axis (degrees, exclusive).
    static constexpr double kOffNadirLimitDeg = 80.0;
    /// Gimbal yaw within which a rolled platform counts as banked (degrees).
    static constexpr double kGimbalYawLimitDeg = 6.0;

    /// Loads the engine from the map's "vector_url" and "settings_file"
    /// entries. Throws std::invalid_argument when either cannot be read.
    explicit Ruvuvorudu2dAr(std::map<std::string, std::string>& parameters);
    ~Ruvuvorudu2dAr() override;

    bool start(bool synchronous) override;
    bool reserved() override;
    bool stop() override;
    void setTargetSnapping(bool enabled) override;
    bool setTargets(const TargetBoxes& boxes) override;
    bool pushFrame(void* data, uint64_t unused, int width, int height,
                   const TelemetryRecord& telemetry) override;
    bool frameProcess(bool synchronous, void* data, uint64_t unused, int width, int height,
                      const TelemetryRecord& telemetry, PixelPoints& points, PixelPolylines& lines,
                      PixelPolylines& zonesA, PixelPolylines& zonesB) override;
    void setResultCallback(ResultCallback callback) override;
    bool setZoneWidths(int widthA, int widthB) override;
    std::vector<TargetLocation> locateTargets(const TargetBoxes& boxes, int width, int height,
                                              const TelemetryRecord& telemetry) override;

    /// Whether a frame with this telemetry, whose projection camera shows the
    /// given off-nadir angle (radians), gets an overlay: the angle is below
    /// the off-nadir limit and the platform is not banked (rolled beyond the
    /// roll limit while the gimbal yaw is within its limit). Not-a-number
    /// angles fail the comparison they appear in.
    bool poseAcceptable(const GeoInfo& geo, double offNadir) const;

private:
    // The worker loop: takes queued frames oldest first until `running` is
    // cleared.
    void run();
    // Processes one queued frame on the worker.
    void processFrame(const std::shared_ptr<InputFrame>& frame);
    // Invokes the callback, reporting a std::exception it throws as one line.
    void deliver(const std::shared_ptr<InputFrame>& frame, PixelPoints& points, PixelPolylines& lines,
                 PixelPolylines& zonesA, PixelPolylines& zonesB);
    // A worker has been started and not yet waited for. Host thread only.
    bool workerRunning() const;
    // Ends the worker, if one runs, and waits for it.
    void endWorker();
    // Replaces the host's collections by copies of the calculator's results.
    void copyResults(PixelPoints& points, PixelPolylines& lines, PixelPolylines& zonesA,
                     PixelPolylines& zonesB) const;

    ResultCallback resultCallback;
    std::shared_ptr<FrameEngine> frameEngine;
    std::shared_ptr<ArCalculator> calculator;
    std::shared_ptr<std::thread> worker;
    bool running = true;  // guarded by frameEngine->queueMutex
    const double rollLimit = kRollLimitDeg;
    const double offNadirLimit = kOffNadirLimitDeg;
    const double gimbalYawLimit = kGimbalYawLimitDeg;
    bool resultValid = false;  // guarded by calculator->resultMutex
    TelemetryFilters locateFilters;
    bool synchronous = false;
};

}  // namespace qvar
