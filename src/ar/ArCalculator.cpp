#include "ar/ArCalculator.h"

#include <cstdint>

#include "toolkit/Util/DiagnosticLine.h"
#include "ar/GroundLocation.h"
#include "ar/TargetSnapping.h"
#include "input/CameraSettings.h"
#include "spatial/ImageCalibration.h"

namespace qvar {
namespace {

constexpr char kSettingsFileKey[] = "settings_file";
constexpr char kVectorUrlKey[] = "vector_url";

// The pixel count of a width x height frame as a 32-bit product (wrapping like
// the frame sizes it is formed from).
int32_t pixelCount(int width, int height) {
    return static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
}

// Gives `polylines` exactly `count` polylines, keeping the storage of those
// it already holds; the projection then replaces the content of each.
void resetPolylines(PixelPolylines& polylines, std::size_t count) { polylines.resize(count); }

}  // namespace

ArCalculator::ArCalculator(std::map<std::string, std::string>& parameters)
    : calibration(Eigen::Matrix3d::Zero()) {
    loadCameraSettings(projectionCamera, queryCamera, parameters[kSettingsFileKey]);
    context = std::make_shared<ArContext>(parameters[kVectorUrlKey]);
    calibration = spatial::imageCalibration(projectionCamera.referencePoints(), projectionCamera.imageWidth(),
                                            projectionCamera.imageHeight());
}

void ArCalculator::updateProjectionCamera(const GeoInfo& geo) { projectionCamera.update(geo); }

void ArCalculator::updateQueryCamera(const GeoInfo& geo) { queryCamera.update(geo); }

double ArCalculator::offNadirAngle() const { return projectionCamera.offNadirAngle(); }

void ArCalculator::computeOverlay(int width, int height, bool synchronous) {
    // In asynchronous mode the host copies the results under resultMutex once
    // it has been woken; holding the mutex while they are rewritten keeps a
    // host that is still copying the previous frame from reading them half
    // written.
    std::unique_lock<std::mutex> resultLock(resultMutex, std::defer_lock);
    if (!synchronous) {
        resultLock.lock();
    }
    if (pixelCount(width, height) != 0) {
        calibration = spatial::imageCalibration(projectionCamera.referencePoints(), width, height);
    }
    frameWidth = width;
    frameHeight = height;
    // The frame's constants, computed once for all features.
    const spatial::GroundProjection frame = projectionCamera.groundProjection();
    const spatial::PixelMapping mapping(spatial::inverseCalibration(calibration));

    // The collections keep their storage from frame to frame; each projection
    // replaces the content of its polyline.
    resetPolylines(linePixels, context->lines().size());
    resetPolylines(zonePixelsA, context->zoneLinesA().size());
    resetPolylines(zonePixelsB, context->zoneLinesB().size());

    // A point on its own is one column, which always gives one pixel; the
    // projection allocates nothing and so cannot fail.
    pointPixels.resize(context->points().size());
    kernel_.projectPoints(frame, mapping, context->points().data(), context->points().size(),
                          pointPixels.data());

    // While snapping, each line's vertex sources are recorded for it alone.
    const std::size_t lineCount = context->lines().size();
    spatial::DirectGeoreference& georeference = projectionCamera.georeference();
    const bool recording = snapping && georeference.sourceRecording();
    if (snapping) {
        lineSources_.resize(lineCount);
        if (!recording) {
            for (std::vector<spatial::VertexSource>& sources : lineSources_) {
                sources.clear();
            }
        }
    }
    kernel_.projectPolylines(frame, mapping, context->lines().data(), lineCount, linePixels.data(),
                             recording ? lineSources_.data() : nullptr);
    if (snapping && lineCount > 0) {
        // The camera's own record ends as projecting line by line leaves it:
        // holding the last line's sources, disarmed.
        projectionCamera.clearSources();
        projectionCamera.armSources(true);
        if (std::vector<spatial::VertexSource>* sources = georeference.activeSources()) {
            *sources = lineSources_.back();
        }
        georeference.disarmSources();
    }

    kernel_.projectPolylines(frame, mapping, context->zoneLinesA().data(), context->zoneLinesA().size(),
                             zonePixelsA.data(), nullptr);
    kernel_.projectPolylines(frame, mapping, context->zoneLinesB().data(), context->zoneLinesB().size(),
                             zonePixelsB.data(), nullptr);

    if (snapping) {
        snapTargets(SnapFrame{targets, calibration, projectionCamera, frameWidth, frameHeight,
                              context->lines(), lineSources_, pointPixels, linePixels, &context->lineIndex()});
    }

    if (!synchronous) {
        ready = true;
        resultLock.unlock();
        _ar_result_cond.notify_one();
        toolkit::writeDiagnosticLine("notify_one finish!");
    }
}

bool ArCalculator::setZoneWidths(int widthA, int widthB) {
    zoneWidthA = widthA;
    zoneWidthB = widthB;
    context->buildZones(widthA, widthB);
    return true;
}

void ArCalculator::setTargetSnapping(bool enabled) {
    snapping = enabled;
    projectionCamera.setSourceRecording(enabled);
}

bool ArCalculator::setTargets(const TargetBoxes& boxes) {
    if (!snapping) {
        return false;
    }
    targets = boxes;
    return true;
}

TargetLocation ArCalculator::locateBox(const cv::Rect& box, int width, int height) const {
    return qvar::locateBox(box, width, height, queryCamera,
                           ZoneSet{zoneWidthA, zoneWidthB, context->zoneGeometriesA(), context->zoneGeometriesB(),
                                   &context->zoneIndexA(), &context->zoneIndexB()});
}

}  // namespace qvar
