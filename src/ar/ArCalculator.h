#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "input/ArContext.h"
#include "motion/GeoCamera.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/Records.h"
#include "spatial/DirectGeoreference.h"
#include "spatial/Geodesy.h"
#include "spatial/ProjectionKernel.h"
#include "spatial/TerrainModel.h"

namespace qvar {

/// Turns the vector dataset into the image overlay of one frame: projects
/// every point, every line string and polygon ring and every zone ring through
/// the camera into pixels, optionally snaps the result onto target boxes, and
/// hands the finished result to a host thread waiting in the engine.
///
/// Thread-safety: computeOverlay, updateProjectionCamera and offNadirAngle run
/// on one thread at a time (the engine's worker, or the host in synchronous
/// mode). updateQueryCamera and locateBox run on the host thread and touch only
/// the query camera. resultMutex guards `ready`; the result collections are
/// written only by computeOverlay, which in asynchronous mode holds resultMutex
/// while it writes them, so a host copying them under that mutex never sees a
/// half-written result. The configuration calls take no lock and are made
/// between frames.
class ArCalculator {
public:
    /// Reads the camera settings file parameters["settings_file"] into both
    /// cameras, loads the dataset parameters["vector_url"] and extracts its
    /// geometries, and computes the calibration for the image size of the
    /// settings file. A missing key reads as an empty string. Throws
    /// std::invalid_argument when the settings file or the dataset cannot be
    /// read.
    explicit ArCalculator(std::map<std::string, std::string>& parameters);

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
    /// keeps the previous calibration. When not synchronous, ends by setting
    /// `ready` and waking one waiter on _ar_result_cond.
    void computeOverlay(int width, int height, bool synchronous);

    /// Stores both widths and rebuilds the dataset's zones (see
    /// ArContext::buildZones). Always returns true.
    bool setZoneWidths(int widthA, int widthB);
    /// Switches target snapping, and with it the projection camera's
    /// recording of vertex sources.
    void setTargetSnapping(bool enabled);
    /// Replaces the target boxes and returns true; returns false and keeps the
    /// previous boxes while snapping is off.
    bool setTargets(const TargetBoxes& boxes);

    /// Ground position and zone code of one box of a width x height frame,
    /// seen by the query camera (which must have been updated for the frame).
    TargetLocation locateBox(const cv::Rect& box, int width, int height) const;

    /// Camera for frame processing and snapping.
    motion::GeoCamera projectionCamera;
    /// Camera for locateTargets only, with the same settings.
    motion::GeoCamera queryCamera;
    /// Guards `ready` (and, in asynchronous mode, the result collections while
    /// computeOverlay writes them).
    std::mutex resultMutex;
    /// Signalled when an asynchronous computation has finished.
    std::condition_variable _ar_result_cond;
    /// Set at the end of each asynchronous computation or pose refusal.
    bool ready = false;
    /// The dataset's geometries.
    std::shared_ptr<ArContext> context;
    /// Maps a homogeneous pixel (1, u, v) to a sensor-plane point.
    Eigen::Matrix3d calibration;
    /// Size of the frame last processed (pixels).
    int frameWidth = 0;
    int frameHeight = 0;
    /// Result of the last computation: points, lines and rings, zone rings.
    PixelPoints pointPixels;
    PixelPolylines linePixels;
    PixelPolylines zonePixelsA;
    PixelPolylines zonePixelsB;
    /// Last values given to setZoneWidths.
    int zoneWidthA = 0;
    int zoneWidthB = 0;
    /// Target snapping switched on.
    bool snapping = false;
    /// Target boxes for snapping (pixels).
    TargetBoxes targets;

    /// The elevation model the settings file names, or null: the dataset lies
    /// on it, and both cameras' rays meet it instead of the plane
    /// (spatial::TerrainGround).
    std::shared_ptr<const spatial::TerrainModel> terrain;

private:
    // Scratch space of the projection, reused from frame to frame.
    spatial::ProjectionKernel kernel_;
    // Per entry of linePixels: the sources of its vertices, recorded while
    // snapping is on so that each line is snapped through its own sources.
    std::vector<std::vector<spatial::VertexSource>> lineSources_;
};

}  // namespace qvar
