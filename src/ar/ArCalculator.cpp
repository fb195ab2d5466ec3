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

std::vector<std::vector<Vertex3>> earthCentredPolylines(const std::vector<std::vector<Vertex3>>& polylines,
                                                        const spatial::Ellipsoid& ellipsoid) {
    std::vector<std::vector<Vertex3>> converted;
    converted.reserve(polylines.size());
    for (const std::vector<Vertex3>& polyline : polylines) {
        converted.push_back(spatial::earthCentredVertices(polyline, ellipsoid));
    }
    return converted;
}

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
    const spatial::EarthModel earth = earthModelFor(settings, terrain_ != nullptr);
    projectionCamera_.setEarthModel(earth);
    queryCamera_.setEarthModel(earth);
    context_ = std::make_shared<ArContext>(vectorUrl, terrain_);
    convertStores();
    calibration_ = spatial::imageCalibration(projectionCamera_.referencePoints(),
                                             projectionCamera_.imageWidth(), projectionCamera_.imageHeight());
}

void ArCalculator::convertStores() {
    if (earthModel() != spatial::EarthModel::kEllipsoid) {
        return;
    }
    const spatial::Ellipsoid& ellipsoid = projectionCamera_.georeference().ellipsoid();
    earthCentredPoints_ = spatial::earthCentredVertices(context_->points(), ellipsoid);
    earthCentredLines_ = earthCentredPolylines(context_->lines(), ellipsoid);
    convertZoneStores();
}

void ArCalculator::convertZoneStores() {
    if (earthModel() != spatial::EarthModel::kEllipsoid) {
        return;
    }
    const spatial::Ellipsoid& ellipsoid = projectionCamera_.georeference().ellipsoid();
    earthCentredZonesA_ = earthCentredPolylines(context_->zoneLinesA(), ellipsoid);
    earthCentredZonesB_ = earthCentredPolylines(context_->zoneLinesB(), ellipsoid);
}

void ArCalculator::updateProjectionCamera(const GeoInfo& geo) { projectionCamera_.update(geo); }

void ArCalculator::updateQueryCamera(const GeoInfo& geo) { queryCamera_.update(geo); }

double ArCalculator::offNadirAngle() const { return projectionCamera_.offNadirAngle(); }

void ArCalculator::computeOverlay(int width, int height) {
    buildPendingZones();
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

    // The stores the kernel takes: Earth-centred on the ellipsoid, geodetic
    // in the flat local frame.
    const bool earthCentred = frame.earthCentred;
    const std::vector<Vertex3>& points = earthCentred ? earthCentredPoints_ : context_->points();
    const std::vector<std::vector<Vertex3>>& lines = earthCentred ? earthCentredLines_ : context_->lines();
    const std::vector<std::vector<Vertex3>>& zonesA = earthCentred ? earthCentredZonesA_ : context_->zoneLinesA();
    const std::vector<std::vector<Vertex3>>& zonesB = earthCentred ? earthCentredZonesB_ : context_->zoneLinesB();

    // A point on its own is one column, which always gives one pixel; the
    // projection allocates nothing and so cannot fail.
    pointPixels_.resize(points.size());
    kernel_.projectPoints(frame, mapping, points.data(), points.size(), pointPixels_.data());

    // While snapping, each line's vertex sources are recorded for it alone.
    const std::size_t lineCount = lines.size();
    if (snapping_) {
        lineSources_.resize(lineCount);
    }
    kernel_.projectPolylines(frame, mapping, lines.data(), lineCount, linePixels_.data(),
                             snapping_ ? lineSources_.data() : nullptr);

    kernel_.projectPolylines(frame, mapping, zonesA.data(), zonesA.size(), zonePixelsA_.data(), nullptr);
    kernel_.projectPolylines(frame, mapping, zonesB.data(), zonesB.size(), zonePixelsB_.data(), nullptr);

    if (snapping_) {
        snapTargets(SnapFrame{targets_, calibration_, projectionCamera_, frameWidth_, frameHeight_,
                              context_->lines(), lineSources_, pointPixels_, linePixels_,
                              &context_->lineIndex()});
    }
}

bool ArCalculator::setZoneWidths(int widthA, int widthB) {
    const std::lock_guard<std::mutex> lock(zoneMutex_);
    zoneWidthA_ = widthA;
    zoneWidthB_ = widthB;
    context_->buildZones(widthA, widthB);
    convertZoneStores();
    // Widths whose sum is not positive build nothing: a rebuild still to
    // come stays to come.
    if (static_cast<std::int64_t>(widthA) + widthB > 0) {
        zonesPending_ = false;
    }
    return true;
}

bool ArCalculator::deferZoneWidths(int widthA, int widthB) {
    const std::lock_guard<std::mutex> lock(zoneMutex_);
    zoneWidthA_ = widthA;
    zoneWidthB_ = widthB;
    // As buildZones does, widths whose sum is not positive change no zone.
    if (static_cast<std::int64_t>(widthA) + widthB > 0) {
        zonesPending_ = true;
        pendingWidthA_ = widthA;
        pendingWidthB_ = widthB;
    }
    return true;
}

void ArCalculator::buildPendingZones() {
    const std::lock_guard<std::mutex> lock(zoneMutex_);
    if (!zonesPending_) {
        return;
    }
    // A build that fails (no memory) is tried again with the next frame.
    context_->buildZones(pendingWidthA_, pendingWidthB_);
    convertZoneStores();
    zonesPending_ = false;
}

bool ArCalculator::zonesPending() const {
    const std::lock_guard<std::mutex> lock(zoneMutex_);
    return zonesPending_;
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
    const std::lock_guard<std::mutex> lock(zoneMutex_);
    ZoneSet zones{zoneWidthA_, zoneWidthB_, context_->zoneGeometriesA(), context_->zoneGeometriesB(),
                  &context_->zoneIndexA(), &context_->zoneIndexB()};
    if (zonesPending_) {
        // The pending widths are the stored ones whenever their sum is
        // positive, the only case in which zones are tested.
        if (!nearbyZones_) {
            nearbyZones_ = std::make_unique<NearbyZones>(*context_);
        }
        zones.nearby = nearbyZones_.get();
    }
    return qvar::locateBox(box, width, height, queryCamera_, zones);
}

Vertex3 ArCalculator::locatePixel(const cv::Point& pixel, int width, int height) const {
    // The box's own arithmetic with no zone to test: its position is the
    // one locateBox gives.
    static const std::vector<GeometryPtr> kNoGeometries;
    const ZoneSet noZones{0, 0, kNoGeometries, kNoGeometries, nullptr, nullptr};
    return qvar::locateBox(cv::Rect(pixel.x, pixel.y, 0, 0), width, height, queryCamera_, noZones).position;
}

}  // namespace qvar
