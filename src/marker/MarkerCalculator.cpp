/*
 * Projects geodetic markers into frame pixels and takes one pixel back to a ground position. Each
 * projection call brings a camera to the frame's pose and gathers the resulting constants in a
 * FrameProjection. On an Earth-centred ground the vertices then pass through scratch space, and a
 * kernel writes the pixels by index into result lists that must already have their full size. The
 * whole-list path and each part have their own camera, kernel and scratch, so they can run side by
 * side; the way back to the ground uses a further camera.
 */
#include "marker/MarkerCalculator.h"

#include <cstdint>

#include "input/CameraSettings.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"

namespace qvmarker {
namespace {

using qvar::motion::GeoCamera;
using qvar::spatial::Points3;

// Brings the camera to the frame's pose and returns its projection constants.
qvar::spatial::GroundProjection posed(GeoCamera& camera, const qvar::GeoInfo& geo) {
    // The update comes first, because constants taken before it would describe the pose of the
    // camera's previous frame.
    camera.update(geo);
    return camera.groundProjection();
}

// One frame's projection constants: those of the camera brought to the
// frame's pose, and the inverse of the calibration for the frame's size.
struct FrameProjection {
    FrameProjection(GeoCamera& camera, const qvar::GeoInfo& geo, int width, int height)
        : ellipsoid(camera.georeference().ellipsoid()),
          ground(posed(camera, geo)),
          mapping(qvar::spatial::inverseCalibration(
              qvar::spatial::imageCalibration(camera.referencePoints(), width, height))) {}

    // Point markers from start to end (half-open) into the same elements of
    // `out`. Each point on its own always gets a pixel. On the ellipsoid the
    // markers, given as geodetic vertices with every call, are converted to
    // Earth-centred ones in `scratch` first.
    void projectPoints(qvar::spatial::ProjectionKernel& kernel, EarthCentredScratch& scratch,
                       const MarkerPoints& points, int32_t start, int32_t end, PixelPoints& out) const {
        // An empty or reversed range has to stop here: with start 5 and end 3 the difference is
        // -2, which the cast to std::size_t would turn into an enormous count.
        if (end <= start) {
            return;
        }
        const std::size_t count = static_cast<std::size_t>(end - start);
        const Vertex3* vertices = points.data() + start;
        if (ground.earthCentred) {
            scratch.points.resize(count);
            qvar::spatial::earthCentredVertices(vertices, count, ellipsoid, scratch.points.data());
            vertices = scratch.points.data();
        }
        // The input pointer already stands at the first selected marker, but the output still
        // needs the offset: with start 3 and end 6 on the ellipsoid, scratch elements 0 to 2 fill
        // out[3] to out[5].
        kernel.projectPoints(ground, mapping, vertices, count, out.data() + start);
    }

    // Polylines from start to end (half-open), each clipped at the near plane,
    // replacing the same elements of `out`.
    void projectPolylines(qvar::spatial::ProjectionKernel& kernel, EarthCentredScratch& scratch,
                          const MarkerPolylines& polylines, int32_t start, int32_t end, PixelPolylines& out) const {
        if (end <= start) {
            return;
        }
        const std::size_t count = static_cast<std::size_t>(end - start);
        const std::vector<Vertex3>* lines = polylines.data() + start;
        if (ground.earthCentred) {
            // Each scratch polyline keeps its storage from call to call.
            if (scratch.lines.size() < count) {
                // The list only grows, since shrinking it would destroy inner vectors together
                // with their storage. Entries past count may hold vertices of an earlier call;
                // they stay unread because count is passed on with the pointer.
                scratch.lines.resize(count);
            }
            for (std::size_t k = 0; k < count; ++k) {
                scratch.lines[k].resize(lines[k].size());
                qvar::spatial::earthCentredVertices(lines[k].data(), lines[k].size(), ellipsoid,
                                                    scratch.lines[k].data());
            }
            lines = scratch.lines.data();
        }
        kernel.projectPolylines(ground, mapping, lines, count, out.data() + start, nullptr);
    }

    // Members are initialised in the order declared here, so `ground` poses the camera before
    // `mapping` reads its reference points. Keep that order when adding or moving a member.
    const qvar::spatial::Ellipsoid ellipsoid;
    const qvar::spatial::GroundProjection ground;
    const qvar::spatial::PixelMapping mapping;
};

}  // namespace

MarkerCalculator::MarkerCalculator(const std::string& settingsPath)
    : MarkerCalculator(qvar::readCameraSettings(settingsPath)) {}

MarkerCalculator::MarkerCalculator(const qvar::CameraSettings& settings) {
    qvar::applyCameraSettings(queryCamera, projectionCamera, settings);
    terrain = qvar::loadElevationModel(settings);
    if (terrain) {
        // Every camera's rays meet the model; the part cameras are copies.
        const auto ground = std::make_shared<qvar::TerrainGround>(terrain);
        queryCamera.setGround(ground);
        projectionCamera.setGround(ground);
    }
    const qvar::spatial::EarthModel earth = qvar::earthModelFor(settings, terrain != nullptr);
    queryCamera.setEarthModel(earth);
    projectionCamera.setEarthModel(earth);
    // The copies are made last so that they carry the settings, ground and Earth model given to
    // projectionCamera above; a change made to it after this loop would not reach them.
    for (GeoCamera& camera : partCameras) {
        camera = projectionCamera.deepCopy();
    }
}

// Turns the pixel into a camera ray, using the calibration for this frame size, and intersects
// that ray with the camera's ground. The pose stays in queryCamera, so two of these calls must not
// overlap.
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
    // The ground column holds latitude before longitude, so the first two values swap places:
    // (48.1, 11.6, 520) becomes x 11.6, y 48.1, z 520.
    return Vertex3{ground(1, 0), ground(0, 0), ground(2, 0)};
}

// Sizes the result lists to match the inputs before projecting, because the kernel writes through
// raw pointers at the markers' indices. The results stay in the members until the next call
// overwrites them, so a caller must read or copy them before that.
bool MarkerCalculator::computeAll(const qvar::GeoInfo& geo, int width, int height,
                                  const MarkerPoints& points, const MarkerPolylines& linesA,
                                  const MarkerPolylines& linesB) {
    const FrameProjection frame(projectionCamera, geo, width, height);
    // The collections keep their storage from call to call.
    pointPixels_.resize(points.size());
    linePixelsA_.resize(linesA.size());
    linePixelsB_.resize(linesB.size());
    frame.projectPoints(kernel_, scratch_, points, 0, static_cast<int32_t>(points.size()), pointPixels_);
    frame.projectPolylines(kernel_, scratch_, linesA, 0, static_cast<int32_t>(linesA.size()), linePixelsA_);
    frame.projectPolylines(kernel_, scratch_, linesB, 0, static_cast<int32_t>(linesB.size()), linePixelsB_);
    return true;
}

// Poses the part's own camera and writes only inside `ranges`. Parts may share the output lists
// while their ranges do not overlap. A part number of kMaxParts or more makes at() throw
// std::out_of_range before any output is written.
bool MarkerCalculator::computeRange(const qvar::GeoInfo& geo, int width, int height,
                                    const MarkerPoints& points, const MarkerPolylines& linesA,
                                    const MarkerPolylines& linesB, PixelPoints& outPoints,
                                    PixelPolylines& outLinesA, PixelPolylines& outLinesB,
                                    const MarkerRanges& ranges, std::size_t part) {
    const FrameProjection frame(partCameras.at(part), geo, width, height);
    qvar::spatial::ProjectionKernel& kernel = partKernels.at(part);
    EarthCentredScratch& scratch = partScratch.at(part);
    frame.projectPoints(kernel, scratch, points, ranges.points.start, ranges.points.end, outPoints);
    frame.projectPolylines(kernel, scratch, linesA, ranges.linesA.start, ranges.linesA.end, outLinesA);
    frame.projectPolylines(kernel, scratch, linesB, ranges.linesB.start, ranges.linesB.end, outLinesB);
    return true;
}

// Borrows the camera, kernel and scratch of part 0, so it must not run alongside computeRange for
// part 0 or another call of itself. A count of 0 still poses the camera but writes nothing.
bool MarkerCalculator::computeRanges(const qvar::GeoInfo& geo, int width, int height, const MarkerPoints& points,
                                     const MarkerPolylines& linesA, const MarkerPolylines& linesB,
                                     PixelPoints& outPoints, PixelPolylines& outLinesA, PixelPolylines& outLinesB,
                                     const MarkerRanges* ranges, std::size_t count) {
    const FrameProjection frame(partCameras[0], geo, width, height);
    qvar::spatial::ProjectionKernel& kernel = partKernels[0];
    EarthCentredScratch& scratch = partScratch[0];
    for (std::size_t k = 0; k < count; ++k) {
        frame.projectPoints(kernel, scratch, points, ranges[k].points.start, ranges[k].points.end, outPoints);
        frame.projectPolylines(kernel, scratch, linesA, ranges[k].linesA.start, ranges[k].linesA.end, outLinesA);
        frame.projectPolylines(kernel, scratch, linesB, ranges[k].linesB.start, ranges[k].linesB.end, outLinesB);
    }
    return true;
}

}  // namespace qvmarker
