#include "ar/ArCalculator.h"

#include <cstdint>
#include <exception>

#include "ar/DiagnosticLine.h"
#include "ar/GroundLocation.h"
#include "ar/TargetSnapping.h"
#include "input/CameraSettings.h"
#include "spatial/ImageCalibration.h"

namespace qvar {
namespace {

constexpr char kSettingsFileKey[] = "settings_file";
constexpr char kVectorUrlKey[] = "vector_url";

// Fills `columns` with the geodetic columns (latitude, longitude, height) of
// the vertices, in vertex order.
void toGeodeticColumns(const std::vector<Vertex3>& vertices, spatial::Points3& columns) {
    columns.resize(3, static_cast<Eigen::Index>(vertices.size()));
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        const Eigen::Index column = static_cast<Eigen::Index>(k);
        columns(0, column) = vertices[k].y;
        columns(1, column) = vertices[k].x;
        columns(2, column) = vertices[k].z;
    }
}

// The pixel count of a width x height frame as a 32-bit product (wrapping like
// the frame sizes it is formed from).
int32_t pixelCount(int width, int height) {
    return static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
}

// Gives `polylines` exactly `count` empty polylines, keeping the storage of
// those it already holds.
void resetPolylines(PixelPolylines& polylines, std::size_t count) {
    polylines.resize(count);
    for (std::vector<cv::Point>& polyline : polylines) {
        polyline.clear();
    }
}

}  // namespace

ArCalculator::ArCalculator(std::map<std::string, std::string>& parameters)
    : calibration(Eigen::Matrix3d::Zero()), pointColumn_(3, 1) {
    loadCameraSettings(projectionCamera, queryCamera, parameters[kSettingsFileKey]);
    context = std::make_shared<ArContext>(parameters[kVectorUrlKey]);
    context->extractGeometries();
    calibration = spatial::imageCalibration(projectionCamera, projectionCamera.imageWidth(),
                                            projectionCamera.imageHeight());
}

void ArCalculator::updateProjectionCamera(const GeoInfo& geo) { projectionCamera.update(geo); }

void ArCalculator::updateQueryCamera(const GeoInfo& geo) { queryCamera.update(geo); }

double ArCalculator::offNadirAngle() const { return projectionCamera.offNadirAngle(); }

void ArCalculator::projectPolyline(const std::vector<Vertex3>& vertices, const Eigen::Matrix3d& inverse,
                                   std::vector<cv::Point>& pixels) {
    spatial::Points3 columns;
    toGeodeticColumns(vertices, columns);
    const spatial::Points3 imagePlane = projectionCamera.groundToImage(columns);
    pixels.reserve(static_cast<std::size_t>(imagePlane.cols()));
    spatial::appendPixels(inverse, imagePlane, pixels);
}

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
        calibration = spatial::imageCalibration(projectionCamera, width, height);
    }
    frameWidth = width;
    frameHeight = height;
    const Eigen::Matrix3d inverse = spatial::inverseCalibration(calibration);

    // The collections are emptied, not released, so that their storage is
    // reused from frame to frame.
    pointPixels.clear();
    resetPolylines(linePixels, context->lines.size());
    resetPolylines(zonePixelsA, context->zoneLinesA.size());
    resetPolylines(zonePixelsB, context->zoneLinesB.size());

    for (const Vertex3& point : context->points) {
        try {
            pointColumn_(0, 0) = point.y;
            pointColumn_(1, 0) = point.x;
            pointColumn_(2, 0) = point.z;
            const spatial::Points3 imagePlane = projectionCamera.groundToImageUnclipped(pointColumn_);
            if (imagePlane.cols() >= 1) {
                pointPixels.push_back(
                    spatial::imagePlaneToPixel(inverse, imagePlane(0, 0), imagePlane(1, 0)));
            }
        } catch (const std::exception& error) {
            writeDiagnosticLine(error.what());
        }
    }

    const std::size_t lineCount = context->lines.size();
    if (snapping) {
        lineSources_.resize(lineCount);
    }
    for (std::size_t line = 0; line < lineCount; ++line) {
        if (snapping) {
            projectionCamera.clearSources();
            projectionCamera.armSources(true);
        }
        projectPolyline(context->lines[line], inverse, linePixels[line]);
        if (snapping) {
            lineSources_[line] = projectionCamera.copySources();
        }
    }

    for (std::size_t ring = 0; ring < context->zoneLinesA.size(); ++ring) {
        projectPolyline(context->zoneLinesA[ring], inverse, zonePixelsA[ring]);
    }
    for (std::size_t ring = 0; ring < context->zoneLinesB.size(); ++ring) {
        projectPolyline(context->zoneLinesB[ring], inverse, zonePixelsB[ring]);
    }

    if (snapping) {
        snapTargets(SnapFrame{targets, calibration, projectionCamera, frameWidth, frameHeight,
                              context->lines, lineSources_, pointPixels, linePixels});
    }

    if (!synchronous) {
        ready = true;
        resultLock.unlock();
        _ar_result_cond.notify_one();
        writeDiagnosticLine("notify_one finish!");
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
                           ZoneSet{zoneWidthA, zoneWidthB, context->zoneGeometriesA,
                                   context->zoneGeometriesB});
}

}  // namespace qvar
