#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "overlay/OverlayRun.h"
#include "overlay/engine/KlvDetections.h"
#include "overlay/engine/OverlaySource.h"
#include "overlay/input/TelemetryEncoding.h"
#include "overlay/input/VideoInput.h"
#include "qv_ar_engine/GroundFootprint.h"
#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvVmti.h"
#include "qv_ar_engine/Records.h"

namespace overlay {

class DrawingBands;
class OutputCommit;

/// One frame on its way from a frame source (a telemetry file with its
/// pictures, or a video with its KLV) through the engine to the sinks.
struct PipelineFrame {
    std::size_t index = 0;        ///< from 0, in the order shown
    bool drawn = false;           ///< from --first on: annotated and written; before, it only warms the engine
    cv::Mat image;                ///< the picture, 8-bit BGR; the overlay is drawn into it
    double time = 0.0;            ///< output time (seconds from the first frame)
    std::optional<double> resultTime;  ///< the time the results file names, when the source has times

    /// The frame's telemetry, when it has usable telemetry.
    struct Telemetry {
        qvar::TelemetryRecord record;
        TelemetryValues values;                     ///< as recorded, for the caption and footprints
        std::optional<std::uint64_t> timestamp;     ///< microseconds since 1970 (UTC), when known
        std::optional<double> frameCentreLatitude;  ///< the telemetry's own frame centre (degrees)
        std::optional<double> frameCentreLongitude;
        std::optional<qvar::klv::VmtiSet> vmti;     ///< the video's own detections for the frame
        std::string securityMarking;                ///< the KLV's classification marking; empty: none
        /// The sensor's own corner points (degrees): upper left, upper right,
        /// lower right, lower left.
        std::optional<std::array<qvar::klv::CornerPoint, 4>> corners;
    };
    std::optional<Telemetry> telemetry;

    /// What the engine computed (set by the pipeline for frames with telemetry).
    std::optional<FrameOverlay> overlay;

    /// The frame's footprint (set by the pipeline for frames with telemetry
    /// while it has a footprint calculator): computed once and shared by
    /// every output that shows the frame's ground (the image centre of the
    /// caption and the results, the footprint file, the map viewer, made KLV).
    std::optional<qvar::FrameFootprint> footprint;

    /// KLV packets that go out with this frame and their output times
    /// (seconds), one each, strictly increasing per stream.
    std::vector<KlvPacket> klv;
    std::vector<double> klvTimes;
};

/// Where frames go: a video file, a folder of PNGs, the results file, the
/// footprint file (and whatever else shows or keeps frames). A sink takes
/// every frame in order, drawn or not (a frame that is not drawn carries
/// its telemetry and KLV but is not written as a picture), writes under
/// names of the run's own, ends its output in finish (the last writes and
/// the close, whose errors it reports) and hands it to the run's commit in
/// addTo, which makes every output of the run appear together; a sink
/// destroyed without that leaves nothing. Sinks are used by one thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void take(const PipelineFrame& frame) = 0;
    virtual void finish() = 0;
    virtual void addTo(OutputCommit& commit) = 0;
    /// Seconds spent writing so far.
    virtual double seconds() const { return 0.0; }
};

/// The middle of every run: each frame goes through the engine (frames
/// with telemetry), gets overlay and caption drawn (drawn frames), is handed
/// to every sink in the order they were added, and is counted in the run's
/// summary. Used by one thread; the overlay is drawn in bands on a small
/// pool of its own, one thread per processor the run may use (at most
/// DrawingBands::kMostThreads).
class FramePipeline {
public:
    /// markerMode: the marker engine's caption and results; frameCount: the
    /// count the caption names (at least the frame's number).
    FramePipeline(bool markerMode, std::size_t frameCount);
    /// Sinks not finished leave nothing; the last added goes first.
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    /// The engine the next frames go through and the footprint calculator
    /// made from the same settings (one per engine, so that its telemetry
    /// smoothing starts with the engine's); the pipeline owns neither.
    void setEngine(OverlaySource* engine, qvar::FootprintCalculator* footprints);
    void addSink(std::unique_ptr<FrameSink> sink);
    /// Each frame's targets are the detections its telemetry carries.
    void setKlvTargets(bool enabled) { klvTargets_ = enabled; }

    /// The frame's footprint: computed into frame.footprint the first time
    /// it is asked for (run asks for it for every frame with telemetry, so
    /// that the calculator's smoothing sees every record once, as the
    /// engine's does); null for a frame without telemetry or while the
    /// pipeline has no calculator.
    const qvar::FrameFootprint* footprint(PipelineFrame& frame);

    /// Runs one frame. Throws what the engine or a sink throws.
    void run(PipelineFrame& frame);

    /// Finishes every sink, in order, then moves all their outputs into
    /// place together (OutputCommit): either every one appears or none does
    /// and every earlier file stays as it was. Throws as the sinks' finish
    /// and the commit do.
    void finish();

    OverlaySummary& summary() { return summary_; }
    /// Frames drawn that carry their own frame centre, and how far (metres,
    /// on the ellipsoid) the library's centre lies from it.
    std::size_t centresCompared() const { return centresCompared_; }
    double centreDistanceSum() const { return centreDistanceSum_; }
    double centreDistanceMax() const { return centreDistanceMax_; }
    /// Detections of drawn frames for which the platform reports a location,
    /// and how far (metres, on the ellipsoid) the library's box centre lies
    /// from it.
    std::size_t detectionsCompared() const { return detectionsCompared_; }
    double detectionDistanceSum() const { return detectionDistanceSum_; }
    double detectionDistanceMax() const { return detectionDistanceMax_; }
    /// Corner points of drawn frames that carry the sensor's own, and how far
    /// (metres, on the ellipsoid) the library's lie from them.
    std::size_t cornersCompared() const { return cornersCompared_; }
    double cornerDistanceSum() const { return cornerDistanceSum_; }
    double cornerDistanceMax() const { return cornerDistanceMax_; }
    double librarySeconds() const { return librarySeconds_; }
    double drawingSeconds() const { return drawingSeconds_; }
    double sinkSeconds() const;

private:
    void nameDetections(FrameOverlay& overlay, const std::vector<KlvDetection>& detections, bool drawn);

    bool markerMode_;
    std::size_t frameCount_;
    OverlaySource* engine_ = nullptr;
    qvar::FootprintCalculator* footprints_ = nullptr;
    double footprintSeconds_ = 0.0;  // the library's time for the current frame's footprint
    std::vector<std::unique_ptr<FrameSink>> sinks_;
    OverlaySummary summary_;
    std::size_t centresCompared_ = 0;
    double centreDistanceSum_ = 0.0;
    double centreDistanceMax_ = 0.0;
    double librarySeconds_ = 0.0;
    bool klvTargets_ = false;
    std::size_t detectionsCompared_ = 0;
    double detectionDistanceSum_ = 0.0;
    double detectionDistanceMax_ = 0.0;
    std::size_t cornersCompared_ = 0;
    double cornerDistanceSum_ = 0.0;
    double cornerDistanceMax_ = 0.0;
    double drawingSeconds_ = 0.0;
    std::unique_ptr<DrawingBands> drawingBands_;
};

/// The run's warnings, one line each: what makes its frames suspect (the
/// dataset, no frame with telemetry, no feature in view).
std::vector<std::string> runWarnings(const OverlaySummary& summary);

/// Geodesic distance (metres) on the WGS 84 ellipsoid between two positions
/// (latitude, longitude in degrees); not a number when either is.
double geodesicDistance(double latitudeA, double longitudeA, double latitudeB, double longitudeB);

}  // namespace overlay
