#include "marker/MarkerCalculator.h"

#include <cstdint>
#include <vector>

#include "input/CameraSettings.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"

namespace qvmarker {
namespace {

using qvar::motion::GeoCamera;
using qvar::spatial::Points3;

// Brings the camera to the frame's pose and returns its projection constants.
qvar::spatial::GroundProjection posed(GeoCamera& camera, const qvar::GeoInfo& geo) {
    camera.update(geo);
    return camera.groundProjection();
}

// One frame's projection constants: those of the camera brought to the
// frame's pose, and the inverse of the calibration for the frame's size.
struct FrameProjection {
    FrameProjection(GeoCamera& camera, const qvar::GeoInfo& geo, int width, int height)
        : ground(posed(camera, geo)),
          mapping(qvar::spatial::inverseCalibration(
              qvar::spatial::imageCalibration(camera.referencePoints(), width, height))) {}

    // Point markers from start to end (half-open) into the same elements of
    // `out`. Each point on its own always gets a pixel (the projection
    // allocates nothing and cannot fail).
    void projectPoints(qvar::spatial::ProjectionKernel& kernel, const MarkerPoints& points, int32_t start,
                       int32_t end, PixelPoints& out) const {
        if (end <= start) {
            return;
        }
        const std::size_t count = static_cast<std::size_t>(end - start);
        if (ground.earthCentred) {
            const std::vector<Vertex3> converted = earthCentred(points.data() + start, count);
            kernel.projectPoints(ground, mapping, converted.data(), count, out.data() + start);
            return;
        }
        kernel.projectPoints(ground, mapping, points.data() + start, count, out.data() + start);
    }

    // Polylines from start to end (half-open), each clipped at the near plane,
    // replacing the same elements of `out`.
    void projectPolylines(qvar::spatial::ProjectionKernel& kernel, const MarkerPolylines& polylines,
                          int32_t start, int32_t end, PixelPolylines& out) const {
        if (end <= start) {
            return;
        }
        const std::size_t count = static_cast<std::size_t>(end - start);
        if (ground.earthCentred) {
            std::vector<std::vector<Vertex3>> converted;
            converted.reserve(count);
            for (std::size_t k = 0; k < count; ++k) {
                const std::vector<Vertex3>& polyline = polylines[static_cast<std::size_t>(start) + k];
                converted.push_back(earthCentred(polyline.data(), polyline.size()));
            }
            kernel.projectPolylines(ground, mapping, converted.data(), count, out.data() + start, nullptr);
            return;
        }
        kernel.projectPolylines(ground, mapping, polylines.data() + start, count, out.data() + start, nullptr);
    }

    // On the ellipsoid the markers, given as geodetic vertices with every
    // call, are converted to Earth-centred ones for the kernel.
    static std::vector<Vertex3> earthCentred(const Vertex3* vertices, std::size_t count) {
        std::vector<Vertex3> converted(count);
        qvar::spatial::earthCentredVertices(vertices, count, qvar::spatial::Ellipsoid{}, converted.data());
        return converted;
    }

    const qvar::spatial::GroundProjection ground;
    const qvar::spatial::PixelMapping mapping;
};

}  // namespace

MarkerCalculator::MarkerCalculator(const std::string& settingsPath) {
    qvar::loadCameraSettings(queryCamera, projectionCamera, settingsPath);
    terrain = qvar::loadElevationModel(settingsPath);
    if (terrain) {
        // Every camera's rays meet the model; the part cameras are copies.
        const auto ground = std::make_shared<qvar::TerrainGround>(terrain);
        queryCamera.setGround(ground);
        projectionCamera.setGround(ground);
    }
    const qvar::spatial::EarthModel earth = qvar::earthModelFor(settingsPath, terrain != nullptr);
    queryCamera.setEarthModel(earth);
    projectionCamera.setEarthModel(earth);
    for (GeoCamera& camera : partCameras) {
        camera = projectionCamera.deepCopy();
    }
}

Vertex3 MarkerCalculator::pixelToGeodetic(const qvar::GeoInfo& geo, int width, int height,
                                          const cv::Point& pixel) {
    queryCamera.update(geo);
    const Eigen::Matrix3d calibration =
        qvar::spatial::imageCalibration(queryCamera.referencePoints(), width, height);
    Points3 ray(3, 1);
    ray.col(0) = qvar::spatial::pixelToCameraRay(calibration, queryCamera.focalLength(),
                                                 static_cast<double>(pixel.x),
                                                 static_cast<double>(pixel.y));
    const Points3 ground = queryCamera.imageToGround(ray);
    return Vertex3{ground(1, 0), ground(0, 0), ground(2, 0)};
}

bool MarkerCalculator::computeAll(const qvar::GeoInfo& geo, int width, int height,
                                  const MarkerPoints& points, const MarkerPolylines& linesA,
                                  const MarkerPolylines& linesB) {
    const FrameProjection frame(projectionCamera, geo, width, height);
    // The collections keep their storage from call to call.
    pointPixels_.resize(points.size());
    linePixelsA_.resize(linesA.size());
    linePixelsB_.resize(linesB.size());
    frame.projectPoints(kernel_, points, 0, static_cast<int32_t>(points.size()), pointPixels_);
    frame.projectPolylines(kernel_, linesA, 0, static_cast<int32_t>(linesA.size()), linePixelsA_);
    frame.projectPolylines(kernel_, linesB, 0, static_cast<int32_t>(linesB.size()), linePixelsB_);
    return true;
}

bool MarkerCalculator::computeRange(const qvar::GeoInfo& geo, int width, int height,
                                    const MarkerPoints& points, const MarkerPolylines& linesA,
                                    const MarkerPolylines& linesB, PixelPoints& outPoints,
                                    PixelPolylines& outLinesA, PixelPolylines& outLinesB,
                                    const MarkerRanges& ranges, std::size_t part) {
    const FrameProjection frame(partCameras.at(part), geo, width, height);
    qvar::spatial::ProjectionKernel& kernel = partKernels.at(part);
    frame.projectPoints(kernel, points, ranges.points.start, ranges.points.end, outPoints);
    frame.projectPolylines(kernel, linesA, ranges.linesA.start, ranges.linesA.end, outLinesA);
    frame.projectPolylines(kernel, linesB, ranges.linesB.start, ranges.linesB.end, outLinesB);
    return true;
}

bool MarkerCalculator::computeRanges(const qvar::GeoInfo& geo, int width, int height, const MarkerPoints& points,
                                     const MarkerPolylines& linesA, const MarkerPolylines& linesB,
                                     PixelPoints& outPoints, PixelPolylines& outLinesA, PixelPolylines& outLinesB,
                                     const MarkerRanges* ranges, std::size_t count) {
    const FrameProjection frame(partCameras[0], geo, width, height);
    qvar::spatial::ProjectionKernel& kernel = partKernels[0];
    for (std::size_t k = 0; k < count; ++k) {
        frame.projectPoints(kernel, points, ranges[k].points.start, ranges[k].points.end, outPoints);
        frame.projectPolylines(kernel, linesA, ranges[k].linesA.start, ranges[k].linesA.end, outLinesA);
        frame.projectPolylines(kernel, linesB, ranges[k].linesB.start, ranges[k].linesB.end, outLinesB);
    }
    return true;
}

}  // namespace qvmarker
