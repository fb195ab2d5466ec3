#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ar/GroundLocation.h"
#include "input/ArContext.h"
#include "motion/GeoCamera.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/Records.h"
#include "spatial/DirectGeoreference.h"
#include "spatial/Geodesy.h"
#include "spatial/ProjectionKernel.h"
#include "input/TerrainModel.h"

namespace qvar {

/// Turns the vector dataset into the image overlay of one frame: projects
/// every point, every line string and polygon ring and every zone ring through
/// the camera into pixels, and optionally snaps the result onto target boxes.
///
/// Thread-safety: computeOverlay, updateProjectionCamera and offNadirAngle run
/// on one thread at a time (the engine's worker, or the host in synchronous
/// mode). updateQueryCamera and locateBox run on the host thread and touch only
/// the query camera. The result collections are written only by
/// computeOverlay; the engine hands them to a waiting host through its
/// ResultHandoff. The configuration calls take no lock and are made between
/// frames.
class ArCalculator {
public:
    /// Reads the camera settings file parameters["settings_file"] into both
    /// cameras, loads the dataset parameters["vector_url"] and extracts its
    /// geometries, and computes the calibration for the image size of the
    /// settings file. A missing key reads as an empty string. Throws
    /// std::invalid_argument when the settings file or the dataset cannot be
    /// read.
    explicit ArCalculator(std::map<std::string, std::string>& parameters);
    /// As the map's constructor, with the camera described by `settings`
    /// instead of a settings file.
    ArCalculator(const std::string& vectorUrl, const CameraSettings& settings);

    ArCalculator(const ArCalculator&) = delete;
    ArCalculator& operator=(const ArCalculator&) = delete;

    /// Brings the projection camera to a frame's pose.
    void updateProjectionCamera(const GeoInfo& geo);
    /// Brings the query camera to the pose of a locateTargets call.
    void updateQueryCamera(const GeoInfo& geo);
    /// Off-nadir angle of the projection camera (radians).
    double offNadirAngle() const;

    /// Projects the whole dataset into a frame of width x height pixels with
    /// the projection camera's current pose. A frame whose pixel count is 0
    /// keeps the previous calibration. Builds the zones that deferZoneWidths
    /// left to build first.
    void computeOverlay(int width, int height);

    /// Stores both widths and rebuilds the dataset's zones (see
    /// ArContext::buildZones). Always returns true.
    bool setZoneWidths(int widthA, int widthB);
    /// As setZoneWidths, but the rebuild waits for the next computeOverlay
    /// (or buildPendingZones): a host that never projects the whole dataset
    /// never holds all its zones. Until then locateBox measures footprints
    /// against the buffers of the lines near them, built as it goes, which
    /// gives the zone codes that the rebuilt zones would. Always returns true.
    bool deferZoneWidths(int widthA, int widthB);
    /// Builds the zones that deferZoneWidths left to build, if any.
    void buildPendingZones();
    /// Whether deferZoneWidths left zones to build.
    bool zonesPending() const;
    /// Threads that later zone builds may use (ArContext::setZoneBuildThreads;
    /// 0: one per processor). The zones are the same either way.
    void setZoneBuildThreads(unsigned threads) { context_->setZoneBuildThreads(threads); }
    /// Switches target snapping; while it is on, computeOverlay records where
    /// each projected line vertex comes from and snaps onto the targets.
    void setTargetSnapping(bool enabled);
    /// Replaces the target boxes and returns true; returns false and keeps the
    /// previous boxes while snapping is off.
    bool setTargets(const TargetBoxes& boxes);

    /// Ground position and zone code of one box of a width x height frame,
    /// seen by the query camera (which must have been updated for the frame).
    TargetLocation locateBox(const cv::Rect& box, int width, int height) const;
    /// The ground position locateBox gives the zero-size box at `pixel`,
    /// without its zone test.
    Vertex3 locatePixel(const cv::Point& pixel, int width, int height) const;

    /// Camera for frame processing and snapping.
    const motion::GeoCamera& projectionCamera() const { return projectionCamera_; }
    /// Camera for locateTargets only, with the same settings.
    const motion::GeoCamera& queryCamera() const { return queryCamera_; }
    /// The dataset's geometries (the zones as last built: see deferZoneWidths).
    const ArContext& context() const { return *context_; }
    /// Maps a homogeneous pixel (1, u, v) to a sensor-plane point.
    const Eigen::Matrix3d& calibration() const { return calibration_; }
    /// Size of the frame last processed (pixels).
    int frameWidth() const { return frameWidth_; }
    int frameHeight() const { return frameHeight_; }
    /// Result of the last computation: points, lines and rings, zone rings.
    const PixelPoints& pointPixels() const { return pointPixels_; }
    const PixelPolylines& linePixels() const { return linePixels_; }
    const PixelPolylines& zonePixelsA() const { return zonePixelsA_; }
    const PixelPolylines& zonePixelsB() const { return zonePixelsB_; }
    /// Last values given to setZoneWidths.
    int zoneWidthA() const { return zoneWidthA_; }
    int zoneWidthB() const { return zoneWidthB_; }
    /// Target snapping switched on.
    bool snapping() const { return snapping_; }
    /// Target boxes for snapping (pixels).
    const TargetBoxes& targets() const { return targets_; }

    /// The elevation model the settings file names, or null: the dataset lies
    /// on it, and both cameras' rays meet it instead of the plane
    /// (qvar::TerrainGround).
    const std::shared_ptr<const qvar::TerrainModel>& terrain() const { return terrain_; }

    /// On the curved Earth: the dataset's points and lines in Earth-centred
    /// form (same order), as computeOverlay projects them; empty otherwise.
    const std::vector<Vertex3>& earthCentredPoints() const { return earthCentredPoints_; }
    const std::vector<std::vector<Vertex3>>& earthCentredLines() const { return earthCentredLines_; }

    /// The Earth both cameras work on: the ellipsoid when the settings file
    /// asks for it or names an elevation model, else the flat local frame.
    spatial::EarthModel earthModel() const { return projectionCamera_.earthModel(); }

private:
    // On the ellipsoid: the dataset's stores in Earth-centred form (same
    // order), converted once and after every zone rebuild, so that a frame
    // projects them without a trigonometric function per vertex.
    void convertStores();
    void convertZoneStores();

    std::shared_ptr<const qvar::TerrainModel> terrain_;
    motion::GeoCamera projectionCamera_;
    motion::GeoCamera queryCamera_;
    std::shared_ptr<ArContext> context_;
    Eigen::Matrix3d calibration_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    PixelPoints pointPixels_;
    PixelPolylines linePixels_;
    PixelPolylines zonePixelsA_;
    PixelPolylines zonePixelsB_;
    int zoneWidthA_ = 0;
    int zoneWidthB_ = 0;
    bool snapping_ = false;
    TargetBoxes targets_;

    // Guards the zones' state below and the context's zone stores while they
    // are rebuilt: a deferred rebuild runs with the next frame, on the worker
    // in asynchronous mode, while the host may be in locateBox.
    mutable std::mutex zoneMutex_;
    bool zonesPending_ = false;
    int pendingWidthA_ = 0;
    int pendingWidthB_ = 0;
    // locateBox's buffers near its footprints while zones are pending; made
    // at its first need.
    mutable std::unique_ptr<NearbyZones> nearbyZones_;

    // Scratch space of the projection, reused from frame to frame.
    spatial::ProjectionKernel kernel_;
    // Per entry of linePixels_: the sources of its vertices, recorded while
    // snapping is on so that each line is snapped through its own sources.
    std::vector<std::vector<spatial::VertexSource>> lineSources_;

    std::vector<Vertex3> earthCentredPoints_;
    std::vector<std::vector<Vertex3>> earthCentredLines_;
    std::vector<std::vector<Vertex3>> earthCentredZonesA_;
    std::vector<std::vector<Vertex3>> earthCentredZonesB_;
};

}  // namespace qvar
