#include "overlay/engine/ArOverlaySource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_ar_engine/ArEngineCompanion.h"
#include "qv_ar_engine/EngineConstants.h"
namespace overlay {
namespace {

// Why the engine gave a taken frame no overlay, in words, from its report:
// the pose check's angles as the engine compared them, or the status's name.
std::string refusalReason(const qvar::FrameReport& report) {
    char text[200];
    switch (report.status) {
        case qvar::FrameStatus::kBanked:
            std::snprintf(text, sizeof text,
                          "pose check: smoothed roll %.2f degrees beyond %.0f while the gimbal yaw %.2f degrees is "
                          "within %.0f",
                          report.roll, qvar::kRollLimitDegrees, report.gimbalYaw, qvar::kGimbalYawLimitDegrees);
            break;
        case qvar::FrameStatus::kOffNadir:
            std::snprintf(text, sizeof text, "pose check: off-nadir angle %.2f degrees, not below %.0f",
                          report.offNadirAngle, qvar::kOffNadirLimitDegrees);
            break;
        case qvar::FrameStatus::kCameraBelowGround:
            std::snprintf(text, sizeof text, "the camera is below the ground it would look at");
            break;
        default:
            std::snprintf(text, sizeof text, "the engine gave no overlay (%s)", qvar::frameStatusName(report.status));
            break;
    }
    return text;
}

}  // namespace

void markSnappedTargets(FrameOverlay& overlay) {
    // One pass over the overlay's pixels, each looked up among the targets'
    // snap points (sorted), rather than a pass per target.
    if (overlay.targets.empty()) return;
    const auto before = [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
    std::vector<cv::Point> snapPoints;
    snapPoints.reserve(overlay.targets.size());
    // Most pixels lie outside the snap points' bounds and are passed over at once.
    cv::Point low = overlay.targets.front().snapPoint, high = low;
    for (const TargetMark& mark : overlay.targets) {
        snapPoints.push_back(mark.snapPoint);
        low = cv::Point(std::min(low.x, mark.snapPoint.x), std::min(low.y, mark.snapPoint.y));
        high = cv::Point(std::max(high.x, mark.snapPoint.x), std::max(high.y, mark.snapPoint.y));
    }
    std::sort(snapPoints.begin(), snapPoints.end(), before);
    snapPoints.erase(std::unique(snapPoints.begin(), snapPoints.end()), snapPoints.end());
    std::vector<char> found(snapPoints.size(), 0);
    std::size_t remaining = snapPoints.size();
    const auto look = [&](const cv::Point& pixel) {
        if (pixel.x < low.x || pixel.x > high.x || pixel.y < low.y || pixel.y > high.y) return;
        const auto at = std::lower_bound(snapPoints.begin(), snapPoints.end(), pixel, before);
        if (at == snapPoints.end() || *at != pixel) return;
        char& seen = found[static_cast<std::size_t>(at - snapPoints.begin())];
        if (!seen) {
            seen = 1;
            --remaining;
        }
    };
    for (const cv::Point& point : overlay.points) look(point);
    for (const auto& line : overlay.lines) {
        if (remaining == 0) break;
        for (const cv::Point& vertex : line) look(vertex);
    }
    for (TargetMark& mark : overlay.targets) {
        const auto at = std::lower_bound(snapPoints.begin(), snapPoints.end(), mark.snapPoint, before);
        mark.snapped = found[static_cast<std::size_t>(at - snapPoints.begin())] != 0;
    }
}

namespace {

// One of the progress lines a synchronous frameProcess writes, written the way
// the library writes its lines (one write, flushed), so that standard output
// reads the same whichever call computed the frame.
void frameProcessLine(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

bool overlayComputed(qvar::FrameStatus status) {
    return status == qvar::FrameStatus::kAccepted || status == qvar::FrameStatus::kCameraBelowGround;
}

}  // namespace

ArOverlaySource::ArOverlaySource(const std::string& dataset, const std::string& settings, int zoneWidthA,
                                 int zoneWidthB, const qvar::TargetBoxes& targets, bool everyFeature)
    : ArOverlaySource(dataset, qvar::readCameraSettings(settings), zoneWidthA, zoneWidthB, targets, everyFeature) {}

ArOverlaySource::ArOverlaySource(const std::string& dataset, const qvar::CameraSettings& settings, int zoneWidthA,
                                 int zoneWidthB, const qvar::TargetBoxes& targets, bool everyFeature)
    : engine_(qvar::create2dArEngine(dataset, settings)), companion_(qvar::arEngineCompanion(engine_.get())),
      targets_(targets), everyFeature_(everyFeature) {
    if (companion_ == nullptr) throw std::runtime_error("the 2D AR engine gives no frame reports");
    engine_->setZoneWidths(zoneWidthA, zoneWidthB);
    if (!targets_.empty()) {
        engine_->setTargetSnapping(true);
        engine_->setTargets(targets_);
        snapping_ = true;
    }
    engine_->start(true);
}

bool ArOverlaySource::setFrameTargets(const qvar::TargetBoxes& boxes) {
    if (!snapping_) {
        engine_->setTargetSnapping(true);
        snapping_ = true;
    }
    targets_ = boxes;
    return engine_->setTargets(targets_);
}

ArOverlaySource::~ArOverlaySource() { engine_->stop(); }

bool ArOverlaySource::process(cv::Mat& image, const qvar::TelemetryRecord& telemetry, FrameOverlay& overlay) {
    if (snapping_ || everyFeature_) {
        return engine_->frameProcess(true, image.data, 0, image.cols, image.rows, telemetry, overlay.points,
                                     overlay.lines, overlay.zonesA, overlay.zonesB);
    }
    // computeVisible writes no line: the lines of frameProcess's steps are
    // written here, in their order, for the same outcome.
    frameProcessLine("frameProcess:frameStream:begin!");
    const bool accepted = companion_->computeVisible(image.cols, image.rows, telemetry, visible_);
    frameProcessLine(accepted ? "frameProcess:frameStream:finish:1" : "frameProcess:frameStream:finish:0");
    if (!accepted) return false;
    frameProcessLine("frameProcess:calculating:begin!");
    if (overlayComputed(companion_->lastFrame().status)) {
        frameProcessLine("frameProcess:calculating:finish!");
        overlay.points = std::move(visible_.points);
        overlay.lines = std::move(visible_.lines);
        overlay.zonesA = std::move(visible_.zonesA);
        overlay.zonesB = std::move(visible_.zonesB);
    }
    frameProcessLine("frameProcess:calculating:return!");
    return true;
}

FrameOverlay ArOverlaySource::compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) {
    FrameOverlay overlay;
    // One call locates everything of the frame (the engine's smoothing of
    // pixel to ground advances once per call): the boxes with their zones,
    // and the ground under the boxes' centres and the frame's corners, which
    // need no zone. The image centre is not among them: the pipeline takes
    // it from the frame's footprint.
    pixels_.clear();
    for (const cv::Rect& box : targets_) pixels_.emplace_back(box.x + box.width / 2, box.y + box.height / 2);
    // The corner pixels, last.
    const std::size_t cornersAt = pixels_.size();
    for (const cv::Point& corner : {cv::Point(0, 0), cv::Point(image.cols - 1, 0),
                                    cv::Point(image.cols - 1, image.rows - 1), cv::Point(0, image.rows - 1)}) {
        pixels_.push_back(corner);
    }

    const auto start = std::chrono::steady_clock::now();
    const bool accepted = process(image, telemetry, overlay);
    const qvar::FrameReport report = companion_->lastFrame();
    const std::vector<qvar::TargetLocation> locations =
        companion_->locateTargetsAndPixels(targets_, pixels_, image.cols, image.rows, telemetry, positions_);
    overlay.librarySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!accepted) throw std::runtime_error("the 2D AR engine did not accept a frame after start");
    overlay.refused = report.status != qvar::FrameStatus::kAccepted;
    if (overlay.refused) {
        overlay.refusal = refusalReason(report);
        overlay.points.clear();
        overlay.lines.clear();
        overlay.zonesA.clear();
        overlay.zonesB.clear();
    }
    for (std::size_t k = 0; k < overlay.corners.size(); ++k) overlay.corners[k] = positions_.at(cornersAt + k);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        TargetMark mark;
        mark.box = targets_[i];
        // Snapping moves geometry to the middle of the box's top edge.
        mark.snapPoint = cv::Point(static_cast<int>(mark.box.x + mark.box.width * 0.5), mark.box.y);
        mark.zone = locations.at(i).zone;
        mark.position = locations.at(i).position;
        mark.centrePosition = positions_.at(i);
        overlay.targets.push_back(mark);
    }
    // A refused frame has no geometry, so nothing lies on a snap point.
    markSnappedTargets(overlay);
    return overlay;
}

}  // namespace overlay
