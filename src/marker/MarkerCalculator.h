#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "motion/GeoCamera.h"
#include "spatial/ProjectionKernel.h"
#include "input/TerrainModel.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Records.h"

namespace qvmarker {

/// A half-open range [start, end) of list indices; end <= start selects
/// nothing.
struct IndexRange {
    int32_t start = 0;
    int32_t end = 0;
};

/// Index ranges of one part of a marker computation, into the point markers
/// and into the first and the second polyline list.
struct MarkerRanges {
    IndexRange points;
    IndexRange linesA;
    IndexRange linesB;
};

/// Earth-centred copies of marker vertices (x, y, z; metres) for one
/// projection on the ellipsoid; the storage is kept from call to call.
struct EarthCentredScratch {
    std::vector<Vertex3> points;
    std::vector<std::vector<Vertex3>> lines;
};

/// The geometry of the marker engine: projects marker lists into the pixels of
/// a frame, and one pixel back onto the ground.
///
/// Every marker vertex (x longitude, y latitude, z height) goes to a camera as
/// the geodetic column (latitude, longitude, height). Point markers are
/// projected without clipping; polylines are clipped at the camera's near
/// plane. The calibration is computed for each call from the frame size given
/// with it.
///
/// Cameras: queryCamera serves pixelToGeodetic only, projectionCamera serves
/// computeAll, and each of the kMaxParts parts of a split computation projects
/// with a camera of its own (computeRange's `part`), so that concurrent parts
/// never share camera state. All cameras hold the settings read at
/// construction.
///
/// Thread-safety: pixelToGeodetic, computeAll and computeRange with distinct
/// parts touch disjoint cameras and may run at the same time; each of them must
/// not run concurrently with itself (with the same part, for computeRange).
class MarkerCalculator {
public:
    /// Most parts one computation is split into.
    static constexpr std::size_t kMaxParts = 4;

    /// Reads the camera settings file. Throws std::invalid_argument
    /// ("ERROR <number>: <message>\n") when GDAL reports an error reading it.
    explicit MarkerCalculator(const std::string& settingsPath);
    /// As the path's constructor, with the camera described by `settings`.
    /// Throws std::invalid_argument when the elevation model they name
    /// cannot be read.
    explicit MarkerCalculator(const qvar::CameraSettings& settings);

    /// The point (x longitude (degrees), y latitude (degrees), z height
    /// (metres)) where the ray through `pixel` of a width x height frame meets
    /// the plane 50 m above the telemetry's ground height; three not-a-number
    /// values for a ray above the horizon. The pixel is not compared with the
    /// frame size.
    Vertex3 pixelToGeodetic(const qvar::GeoInfo& geo, int width, int height, const cv::Point& pixel);

    /// Projects every marker into pointPixels() (only the points that got a
    /// pixel, in input order), linePixelsA() and linePixelsB() (one polyline
    /// per input polyline, possibly empty). Returns true. An allocation
    /// failure in a polyline propagates.
    bool computeAll(const qvar::GeoInfo& geo, int width, int height, const MarkerPoints& points,
                    const MarkerPolylines& linesA, const MarkerPolylines& linesB);

    /// Projects the markers inside `ranges` with the camera of `part`
    /// (0 <= part < kMaxParts) into the caller's collections, which already
    /// have one element per marker: a point that gets a pixel replaces its
    /// element (one that does not leaves it unchanged), and each polyline in
    /// range replaces its element. Elements outside the ranges are not
    /// touched and nothing is resized; the ranges must lie within the lists.
    /// Returns true. An allocation failure in a polyline propagates.
    bool computeRange(const qvar::GeoInfo& geo, int width, int height, const MarkerPoints& points,
                      const MarkerPolylines& linesA, const MarkerPolylines& linesB,
                      PixelPoints& outPoints, PixelPolylines& outLinesA, PixelPolylines& outLinesB,
                      const MarkerRanges& ranges, std::size_t part);

    /// computeRange of ranges[0], ranges[1], ... ranges[count - 1] in this
    /// order with the camera of part 0, posed once for all of them: the same
    /// results as one computeRange per range, for the calling thread alone.
    bool computeRanges(const qvar::GeoInfo& geo, int width, int height, const MarkerPoints& points,
                       const MarkerPolylines& linesA, const MarkerPolylines& linesB, PixelPoints& outPoints,
                       PixelPolylines& outLinesA, PixelPolylines& outLinesB, const MarkerRanges* ranges,
                       std::size_t count);

    /// Results of the last computeAll (empty before the first one).
    const PixelPoints& pointPixels() const { return pointPixels_; }
    const PixelPolylines& linePixelsA() const { return linePixelsA_; }
    const PixelPolylines& linePixelsB() const { return linePixelsB_; }

    /// The Earth every camera works on: the ellipsoid when the settings file
    /// asks for it or names an elevation model, else the flat local frame.
    qvar::spatial::EarthModel earthModel() const { return projectionCamera.earthModel(); }
    /// The camera of computeAll, in the pose of its last call.
    const qvar::motion::GeoCamera& frameCamera() const { return projectionCamera; }
    /// The camera of computeRange's `part` (below kMaxParts).
    const qvar::motion::GeoCamera& partCamera(std::size_t part) const { return partCameras.at(part); }

private:
    qvar::motion::GeoCamera queryCamera;
    /// The elevation model the settings file names, or null: every camera's
    /// rays meet it instead of the plane (qvar::TerrainGround), so
    /// pixelToGeodetic lands on it.
    std::shared_ptr<const qvar::TerrainModel> terrain;
    qvar::motion::GeoCamera projectionCamera;
    PixelPoints pointPixels_;
    PixelPolylines linePixelsA_;
    PixelPolylines linePixelsB_;
    // One independent camera, and the projection's scratch space, per part of
    // a split computation; and the scratch space of computeAll.
    std::array<qvar::motion::GeoCamera, kMaxParts> partCameras;
    std::array<qvar::spatial::ProjectionKernel, kMaxParts> partKernels;
    qvar::spatial::ProjectionKernel kernel_;
    // On the ellipsoid, the Earth-centred copies of the markers being
    // projected: one per part and one for computeAll, reused from call to
    // call.
    std::array<EarthCentredScratch, kMaxParts> partScratch;
    EarthCentredScratch scratch_;
};

}  // namespace qvmarker
