#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ar/ArCalculator.h"
#include "ar/FrameEngine.h"
#include "ar/FrameStatusBoard.h"
#include "ar/InputFrame.h"
#include "ar/ResultHandoff.h"
#include "ar/VisibleProjection.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"
#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/EngineConstants.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// The pose check that decides whether a frame gets an overlay.
struct PoseLimits {
    /// Platform roll beyond which a frame counts as banked (degrees).
    double rollLimit;
    /// Largest off-nadir angle of the optical axis (degrees, exclusive).
    double offNadirLimit;
    /// Gimbal yaw within which a rolled platform counts as banked (degrees).
    double gimbalYawLimit;

    /// Whether a frame with this telemetry, whose projection camera shows the
    /// given off-nadir angle (radians), gets an overlay: the angle is below
    /// the off-nadir limit and the platform is not banked (rolled beyond the
    /// roll limit while the gimbal yaw is within its limit). Not-a-number
    /// angles fail the comparison they appear in.
    bool acceptable(const GeoInfo& geo, double offNadir) const;

    /// The same check with its reason: kAccepted, kOffNadir (checked first)
    /// or kBanked, and the angles compared, in degrees.
    FrameReport check(const GeoInfo& geo, double offNadir) const;
};

/// The 2D AR engine: frame intake, the calculator that projects the dataset,
/// the pose check that decides whether a frame gets an overlay, and in
/// asynchronous mode a worker thread that processes queued frames and reports
/// through the ResultCallback.
///
/// Thread-safety: the ArEngine operations are called from the host's thread,
/// one at a time; stop and the destructor may also run on the worker, inside
/// the callback. The worker holds its own references to everything it uses
/// (frame engine, calculator, hand-off, callback), so that it can end after
/// the engine is gone. The frame engine's queue and the result hand-off have
/// a mutex each; no thread holds both.
class Ruvuvorudu2dAr : public ArEngine, public ArEngineCompanion {
public:
    // The limits of the engine's pose check (degrees; see PoseLimits).
    static constexpr double kRollLimitDeg = kRollLimitDegrees;
    static constexpr double kOffNadirLimitDeg = kOffNadirLimitDegrees;
    static constexpr double kGimbalYawLimitDeg = kGimbalYawLimitDegrees;

    /// Loads the engine from the map's "vector_url" and "settings_file"
    /// entries. Throws std::invalid_argument when either cannot be read.
    explicit Ruvuvorudu2dAr(std::map<std::string, std::string>& parameters);
    /// Loads the engine from the dataset `vectorUrl` with the camera that
    /// `settings` describe. Throws std::invalid_argument when the dataset or
    /// the elevation model cannot be read.
    Ruvuvorudu2dAr(const std::string& vectorUrl, const CameraSettings& settings);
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

    /// The engine's pose check (see PoseLimits::acceptable).
    bool poseAcceptable(const GeoInfo& geo, double offNadir) const;

    FrameReport lastFrame() const override;
    bool computeVisible(int width, int height, const TelemetryRecord& telemetry,
                        VisibleOverlay& overlay) override;
    std::vector<TargetLocation> locateTargetsAndPixels(const TargetBoxes& boxes, const std::vector<cv::Point>& pixels,
                                                       int width, int height, const TelemetryRecord& telemetry,
                                                       std::vector<Vertex3>& pixelPositions) override;

private:
    // Each box located on the query camera as it stands (the caller has
    // updated it for the frame).
    std::vector<TargetLocation> locateBoxes(const TargetBoxes& boxes, int width, int height);

    // What the worker thread uses, each held by shared ownership: a worker
    // whose engine is released on it (inside the callback) ends on its own
    // with these still alive, then releases them.
    struct WorkerContext {
        std::shared_ptr<ResultCallback> resultCallback;
        std::shared_ptr<FrameEngine> frameEngine;
        std::shared_ptr<ArCalculator> calculator;
        std::shared_ptr<ResultHandoff> handoff;
        PoseLimits limits;
        std::shared_ptr<FrameStatusBoard> board;
    };

    // The worker loop: takes queued frames oldest first until the queue is
    // closed.
    static void run(WorkerContext context);
    // Processes one queued frame on the worker. Nothing it raises leaves it:
    // the frame then counts as without overlay and the waiting host is
    // released.
    static void processFrame(const WorkerContext& context, InputFrame& frame);
    // A worker has been started and not yet waited for.
    bool workerRunning() const;
    // Whether the calling thread is the worker.
    bool onWorkerThread() const;
    // Closes the queue and releases the frames still queued, unprocessed.
    void closeQueue();
    // Closes the queue; off the worker also waits for the worker to end.
    void endWorker();
    // Why the frame engine refused an offer.
    FrameStatus intakeRefusal() const;
    // Records the report of a call's frame; returns `accepted`.
    bool reportCall(const FrameReport& report, bool accepted);
    // Replaces the host's collections by copies of the calculator's results.
    void copyResults(PixelPoints& points, PixelPolylines& lines, PixelPolylines& zonesA,
                     PixelPolylines& zonesB) const;

    std::shared_ptr<ResultCallback> resultCallback;
    std::shared_ptr<FrameEngine> frameEngine;
    std::shared_ptr<ArCalculator> calculator;
    std::shared_ptr<std::thread> worker;
    const PoseLimits limits{kRollLimitDeg, kOffNadirLimitDeg, kGimbalYawLimitDeg};
    std::shared_ptr<ResultHandoff> handoff;
    TelemetryFilters locateFilters;
    bool synchronous = false;
    std::shared_ptr<FrameStatusBoard> board;

    // The search and zones of computeVisible, made at its first call.
    std::unique_ptr<VisibleProjection> visible;
    // The calibration of computeVisible's last frame with pixels, as the
    // calculator keeps its own for frameProcess.
    Eigen::Matrix3d visibleCalibration = Eigen::Matrix3d::Zero();
    bool visibleCalibrated = false;
    // The widths of the zones the dataset holds: those of the last
    // setZoneWidths call that built zones (0, 0 before one).
    int builtZoneWidthA = 0;
    int builtZoneWidthB = 0;
};

}  // namespace qvar
