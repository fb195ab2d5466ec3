#include "ar/ArCalculator.h"

#include <cstdint>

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
    : ArCalculator(parameters[kVectorUrlKey], readCameraSettings(parameters[kSettingsFileKey])) {}

ArCalculator::ArCalculator(const std::string& vectorUrl, const CameraSettings& settings)
    : calibration_(Eigen::Matrix3d::Zero()) {
    applyCameraSettings(projectionCamera_, queryCamera_, settings);
    terrain_ = loadElevationModel(settings);
    if (terrain_) {
        // Pixel to ground (locateTargets, and the snapped targets' ground
        // positions) meets the model; projection keeps its near plane.
        const auto ground = std::make_shared<qvar::TerrainGround>(terrain_);
        projectionCamera_.setGround(ground);
        queryCamera_.setGround(ground);
    }
    context_ = std::make_shared<ArContext>(vectorUrl, terrain_);
    calibration_ = spatial::imageCalibration(projectionCamera_.referencePoints(),
                                             projectionCamera_.imageWidth(), projectionCamera_.imageHeight());
}

void ArCalculator::updateProjectionCamera(const GeoInfo& geo) { projectionCamera_.update(geo); }

void ArCalculator::updateQueryCamera(const GeoInfo& geo) { queryCamera_.update(geo); }

double ArCalculator::offNadirAngle() const { return projectionCamera_.offNadirAngle(); }

void ArCalculator::computeOverlay(int width, int height) {
    if (pixelCount(width, height) != 0) {
        calibration_ = spatial::imageCalibration(projectionCamera_.referencePoints(), width, height);
    }
    frameWidth_ = width;
    frameHeight_ = height;
    // The frame's constants, computed once for all features.
    const spatial::GroundProjection frame = projectionCamera_.groundProjection();
    const spatial::PixelMapping mapping(spatial::inverseCalibration(calibration_));

    // The collections keep their storage from frame to frame; each projection
    // replaces the content of its polyline.
    resetPolylines(linePixels_, context_->lines().size());
    resetPolylines(zonePixelsA_, context_->zoneLinesA().size());
    resetPolylines(zonePixelsB_, context_->zoneLinesB().size());

    // A point on its own is one column, which always gives one pixel; the
    // projection allocates nothing and so cannot fail.
    pointPixels_.resize(context_->points().size());
    kernel_.projectPoints(frame, mapping, context_->points().data(), context_->points().size(),
                          pointPixels_.data());

    // While snapping, each line's vertex sources are recorded for it alone.
    const std::size_t lineCount = context_->lines().size();
    if (snapping_) {
        lineSources_.resize(lineCount);
    }
    kernel_.projectPolylines(frame, mapping, context_->lines().data(), lineCount, linePixels_.data(),
                             snapping_ ? lineSources_.data() : nullptr);

    kernel_.projectPolylines(frame, mapping, context_->zoneLinesA().data(), context_->zoneLinesA().size(),
                             zonePixelsA_.data(), nullptr);
    kernel_.projectPolylines(frame, mapping, context_->zoneLinesB().data(), context_->zoneLinesB().size(),
                             zonePixelsB_.data(), nullptr);

    if (snapping_) {
        snapTargets(SnapFrame{targets_, calibration_, projectionCamera_, frameWidth_, frameHeight_,
                              context_->lines(), lineSources_, pointPixels_, linePixels_,
                              &context_->lineIndex()});
    }
}

bool ArCalculator::setZoneWidths(int widthA, int widthB) {
    zoneWidthA_ = widthA;
    zoneWidthB_ = widthB;
    context_->buildZones(widthA, widthB);
    return true;
}

void ArCalculator::setTargetSnapping(bool enabled) { snapping_ = enabled; }

bool ArCalculator::setTargets(const TargetBoxes& boxes) {
    if (!snapping_) {
        return false;
    }
    targets_ = boxes;
    return true;
}

TargetLocation ArCalculator::locateBox(const cv::Rect& box, int width, int height) const {
    return qvar::locateBox(box, width, height, queryCamera_,
                           ZoneSet{zoneWidthA_, zoneWidthB_, context_->zoneGeometriesA(),
                                   context_->zoneGeometriesB(), &context_->zoneIndexA(), &context_->zoneIndexB()});
}

}  // namespace qvar
