#pragma once

// The marker engine as a host sees it: the abstract interface and its factory.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Records.h"

namespace qvmarker {

/// A marker vertex: x longitude (degrees), y latitude (degrees), z height
/// (metres).
using Vertex3 = qvar::Vertex3;
using TelemetryRecord = qvar::TelemetryRecord;

/// Point markers of one frame.
using MarkerPoints = std::vector<Vertex3>;
/// Polyline markers of one frame, each an ordered vertex list.
using MarkerPolylines = std::vector<std::vector<Vertex3>>;

/// Pixels (column, row) of the point markers; may lie outside the frame.
using PixelPoints = qvar::PixelPoints;
/// Pixels of the polyline markers, one polyline per input polyline.
using PixelPolylines = qvar::PixelPolylines;

/// Most inputs that wait in a marker engine's queue for its worker (the one
/// being computed not counted); inputData refuses further input while the
/// queue is full, so that a host that queues faster than the worker computes
/// cannot exhaust memory.
inline constexpr std::size_t kInputQueueCapacity = 8;

/// Invoked by the engine's worker once per computed input with the data
/// pointer that the host passed to inputData and copies of the pixels of the
/// point markers (exactly one per point marker, in input order, as
/// computeMarkers gives them) and of the two polyline lists (one polyline per
/// input polyline, possibly empty). The callback may keep or change the
/// collections.
using MarkerResultCallback = std::function<void(void*& data, PixelPoints& points,
                                                PixelPolylines& linesA, PixelPolylines& linesB)>;

/// Places geodetic markers into video frames and locates pixels on the ground.
///
/// The engine holds no dataset: with every frame the host hands over the
/// frame's size, its telemetry and three marker lists (point markers and two
/// lists of polyline markers). Two paths compute their pixels:
/// - synchronous: computeMarkers splits the work into up to four parts, runs
///   them on the library's process-wide pool of event-loop threads (the last
///   part on the calling thread, which would otherwise only wait) and returns
///   when all parts are done;
/// - asynchronous: inputData queues the input; after start, the engine's worker
///   thread computes the queued inputs in order and reports each through the
///   MarkerResultCallback.
///
/// Thread-safety: locatePixel, inputData and computeMarkers advance one shared
/// set of telemetry filters, so the host calls them from one thread at a time.
/// start, stop and setResultCallback are called from a host thread while no
/// frame operation runs. A host that uses the asynchronous path does not call
/// computeMarkers while the worker runs. The callback runs on the worker while
/// the engine's input queue is locked: it must not call inputData or start;
/// it may call stop, and it may drop the last reference to the engine (for
/// example one it locked from a weak reference): the worker then ends on its
/// own after the callback. Engines are independent of each other.
/// computeMarkers called from a task that runs on the library's pool computes
/// its parts on that thread instead of queueing them behind itself; so does a
/// call in a process that has begun to exit, or in the child of a fork.
///
/// After construction no operation throws for bad input; refusal is a false
/// result and geometric impossibilities show as not-a-number positions or
/// -2147483648 pixel coordinates. Progress lines go to standard output, or to
/// the host's diagnostic sink once one is installed (Diagnostics.h).
class QVAR_EXPORT MarkerEngine {
public:
    MarkerEngine() = default;
    MarkerEngine(const MarkerEngine&) = delete;
    MarkerEngine& operator=(const MarkerEngine&) = delete;

    /// If a worker still runs, stops it as stop does (it finishes the input
    /// it is computing); inputs still queued are released unprocessed. On the
    /// worker thread (the last reference dropped inside the callback) the
    /// worker is not waited for: it ends once the callback returns and then
    /// releases what it shared with the engine, queued inputs included.
    virtual ~MarkerEngine() = default;

    /// Stores in `position` the point (x longitude (degrees), y latitude
    /// (degrees), z height (metres)) where the ray through `pixel` of a
    /// width x height frame taken with the given telemetry meets the ground:
    /// the elevation model that the camera settings name, or else the plane
    /// kGroundPlaneHeightMetres (50 m) above the telemetry's ground height;
    /// not-a-number when the ray does not meet it (on the plane: when it
    /// points above the horizon). The pixel may lie outside the frame; `data`
    /// is not read. Does not disturb a computation of either path. Always
    /// returns true. Host thread.
    virtual bool locatePixel(void* data, int width, int height, const TelemetryRecord& telemetry,
                             const cv::Point& pixel, Vertex3& position) = 0;

    /// Queues a copy of the markers of one width x height frame with its
    /// telemetry for the worker and returns true at once; `data` is only
    /// carried along and handed back to the MarkerResultCallback. Inputs
    /// queued before start wait for it. Returns false and queues nothing after
    /// stop, until the next start, and while kInputQueueCapacity inputs wait
    /// (nothing queued is lost; the host may drop the frame or offer it again
    /// once a result has arrived). A refused call does not advance the
    /// telemetry filters. Host thread.
    virtual bool inputData(void* data, int width, int height, const TelemetryRecord& telemetry,
                           const MarkerPoints& points, const MarkerPolylines& linesA,
                           const MarkerPolylines& linesB) = 0;

    /// Computes the pixels of the markers of one width x height frame on the
    /// pool and replaces the three result collections with them: exactly one
    /// pixel per point marker, in input order, and one polyline per input
    /// polyline, possibly empty. A point marker's pixel is the point's
    /// projection through the camera, whether or not it lies in front of it:
    /// a point behind the camera gets a finite pixel, mirrored through the
    /// image centre; only a point whose pixel is not a number or does not fit
    /// (a not-a-number coordinate, for instance) gets -2147483648 in each
    /// coordinate. Polylines are cut where they pass behind the camera.
    /// What the collections held before is kept by the engine as the storage
    /// of its next call, so a host that passes the same collections every
    /// frame causes no allocation for them once their sizes have settled.
    /// `data` is not read. Returns true; an allocation failure of a part is
    /// thrown after every part has finished, with the collections untouched.
    /// Host thread.
    virtual bool computeMarkers(void* data, int width, int height, const TelemetryRecord& telemetry,
                                const MarkerPoints& points, const MarkerPolylines& linesA,
                                const MarkerPolylines& linesB, PixelPoints& outPoints,
                                PixelPolylines& outLinesA, PixelPolylines& outLinesB) = 0;

    /// Starts the worker thread, which computes the queued inputs oldest first
    /// and then every further one, and lets inputData accept input again. A
    /// start while the worker runs starts no second one. Always returns true.
    /// Host thread.
    virtual bool start() = 0;

    /// Makes inputData refuse input; if a worker runs, lets it finish the input
    /// it is computing (with its callback), ends it and waits for it. Inputs
    /// still queued stay queued for a later start. Called from inside the
    /// MarkerResultCallback it only requests the end and returns: the worker
    /// ends after the callback. Always returns true. Host thread or callback.
    virtual bool stop() = 0;

    /// Installs the callback that the worker invokes after each computed
    /// input, replacing the previous one; an empty callback discards results.
    /// Whatever the callback throws is reported as one diagnostic line
    /// (the exception's text, or "unknown exception" for anything not
    /// derived from std::exception) and the worker goes on with the next input. Call while no worker runs
    /// (before start or after stop). Host thread.
    virtual void setResultCallback(MarkerResultCallback callback) = 0;
};

/// Creates a marker engine whose two cameras are described by the camera
/// settings file at `settingsPath`. The first call in the process also sets up
/// the library's pool of event-loop threads (one per hardware thread); the
/// pool itself starts at the first computeMarkers. Throws
/// std::invalid_argument ("ERROR <number>: <message>\n", from GDAL) when the
/// settings file cannot be read; no engine is created then. The file's
/// format: CameraSettings.h.
QVAR_EXPORT std::shared_ptr<MarkerEngine> createMarkerEngine(const std::string& settingsPath);

/// The same with the cameras described in memory: the engine behaves exactly
/// as one made from a settings file that gives these values. Throws
/// std::invalid_argument when the elevation model the settings name cannot
/// be read.
QVAR_EXPORT std::shared_ptr<MarkerEngine> createMarkerEngine(const qvar::CameraSettings& settings);

}  // namespace qvmarker
