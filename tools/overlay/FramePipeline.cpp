/*
 * Carries each frame from telemetry to finished picture: footprint, engine, drawing, then the
 * sinks. run does this for one frame and adds to the running totals, which finish turns into a
 * mean once the sinks have closed their outputs. Where the telemetry brings its own frame centre,
 * corners or detection locations, the computed positions are compared with them by
 * geodesicDistance. The engine and calculator are borrowed from the caller, while the sinks belong
 * to the pipeline.
 */
#include "overlay/FramePipeline.h"

#include "overlay/output/OutputCommit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <geodesic.h>

#include "overlay/draw/DrawingBands.h"
#include "overlay/draw/OverlayDrawing.h"
#include "overlay/draw/SecurityBanner.h"
#include "overlay/engine/FrameVisibility.h"
#include "overlay/output/OutputCommit.h"

namespace overlay {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// WGS 84: semi-major axis (metres) and flattening.
constexpr double kWgs84SemiMajorAxis = 6378137.0;
constexpr double kWgs84Flattening = 1.0 / 298.257223563;

}  // namespace

// Longitudes may be any finite value, but a latitude beyond 90 degrees gives NaN. Callers test the
// result with isfinite and leave such pairs out of their statistics.
double geodesicDistance(double latitudeA, double longitudeA, double latitudeB, double longitudeB) {
    if (!std::isfinite(latitudeA) || !std::isfinite(longitudeA) || !std::isfinite(latitudeB) ||
        !std::isfinite(longitudeB) || std::fabs(latitudeA) > 90.0 || std::fabs(latitudeB) > 90.0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    geod_geodesic ellipsoid;
    geod_init(&ellipsoid, kWgs84SemiMajorAxis, kWgs84Flattening);
    double distance = 0.0;
    geod_inverse(&ellipsoid, latitudeA, longitudeA, latitudeB, longitudeB, &distance, nullptr, nullptr);
    return distance;
}

FramePipeline::FramePipeline(bool markerMode, std::size_t frameCount)
    : markerMode_(markerMode), frameCount_(frameCount), drawingBands_(std::make_unique<DrawingBands>()) {}

// std::vector does not specify the order in which it destroys its elements, so they are popped one
// by one from the back.
FramePipeline::~FramePipeline() {
    while (!sinks_.empty()) sinks_.pop_back();
}

void FramePipeline::setEngine(OverlaySource* engine, qvar::FootprintCalculator* footprints) {
    engine_ = engine;
    footprints_ = footprints;
}

void FramePipeline::addSink(std::unique_ptr<FrameSink> sink) { sinks_.push_back(std::move(sink)); }

const qvar::FrameFootprint* FramePipeline::footprint(PipelineFrame& frame) {
    if (!frame.footprint && frame.telemetry && footprints_) {
        const auto start = Clock::now();
        frame.footprint = footprints_->footprint(frame.image.cols, frame.image.rows, frame.telemetry->record);
        // Assigned, not added: a frame's footprint is computed at most once. If a caller asks for
        // it before run, the time waits here until run adds it to that frame's overlay.
        footprintSeconds_ = secondsSince(start);
    }
    return frame.footprint ? &*frame.footprint : nullptr;
}

void FramePipeline::run(PipelineFrame& frame) {
    // Clears any earlier result, so that below an overlay means this run computed one.
    frame.overlay.reset();
    // Asked for before the drawn test, so undrawn frames feed the calculator's smoothing as well.
    const qvar::FrameFootprint* footprint = engine_ ? this->footprint(frame) : nullptr;
    if (frame.telemetry && engine_) {
        // Frames before the first drawn one still pass through the engine, so
        // that its moving averages are those of a whole run.
        std::vector<KlvDetection> detections;
        if (klvTargets_) {
            if (frame.telemetry->vmti) detections = klvDetections(*frame.telemetry->vmti, frame.image.size());
            // Called even when the frame has no detections, with boxes made from an empty list, so
            // that the last targets given to the engine are always this frame's.
            engine_->setFrameTargets(detectionBoxes(detections));
        }
        // Must come before any drawing, which changes the same image.
        frame.overlay = engine_->compute(frame.image, frame.telemetry->record);
        if (klvTargets_) nameDetections(*frame.overlay, detections, frame.drawn);
        frame.overlay->securityMarking = frame.telemetry->securityMarking;
        frame.overlay->librarySeconds += footprintSeconds_;
        // The image centre is the footprint's: where the camera's optical
        // axis, as the library models it, meets the ground.
        frame.overlay->centre = footprint && footprint->centre.outcome == qvar::RayOutcome::kGround
                                    ? footprint->centre.position
                                    : kNoPosition;
    }
    if (frame.drawn) {
        // An overlay exists only if the engine and telemetry do, so both are used below without a
        // check.
        if (frame.overlay) {
            const FrameOverlay& overlay = *frame.overlay;
            librarySeconds_ += overlay.librarySeconds;
            ++(overlay.refused ? summary_.refused : summary_.drawn);
            if (featureInView(overlay, frame.image.size())) ++summary_.inView;
            const auto drawStart = Clock::now();
            drawOverlay(frame.image, overlay, drawingBands_.get());
            // The total never falls below the frame's own number: with a frameCount_ of 100, the
            // frame at index 120 is captioned as 121 of 121.
            drawCaption(frame.image,
                        Caption{frame.index + 1, std::max(frameCount_, frame.index + 1), engine_->name(),
                                frame.telemetry->values},
                        overlay, markerMode_);
            drawingSeconds_ += secondsSince(drawStart);
            if (frame.telemetry->frameCentreLatitude && frame.telemetry->frameCentreLongitude) {
                // Positions hold longitude in x and latitude in y, hence y is passed first.
                const double distance =
                    geodesicDistance(overlay.centre.y, overlay.centre.x, *frame.telemetry->frameCentreLatitude,
                                     *frame.telemetry->frameCentreLongitude);
                if (std::isfinite(distance)) {
                    ++centresCompared_;
                    centreDistanceSum_ += distance;
                    centreDistanceMax_ = std::max(centreDistanceMax_, distance);
                }
            }
            if (frame.telemetry->corners && !overlay.refused) {
                // Pairs corners by index, so both arrays must list them in the same order.
                for (std::size_t k = 0; k < overlay.corners.size(); ++k) {
                    const qvar::klv::CornerPoint& theirs = (*frame.telemetry->corners)[k];
                    const double distance = geodesicDistance(overlay.corners[k].y, overlay.corners[k].x,
                                                             theirs.latitude, theirs.longitude);
                    if (!std::isfinite(distance)) continue;
                    ++cornersCompared_;
                    cornerDistanceSum_ += distance;
                    cornerDistanceMax_ = std::max(cornerDistanceMax_, distance);
                }
            }
        }
        // Needs telemetry but no overlay, and is drawn last so that nothing covers the banner.
        if (frame.telemetry && !frame.telemetry->securityMarking.empty()) {
            drawSecurityBanner(frame.image, frame.telemetry->securityMarking);
        }
        ++summary_.written;
    }
    // Reset only after the overlay has taken the time, or it would be charged to the next frame.
    footprintSeconds_ = 0.0;
    // Sinks see every frame, drawn or not, after all drawing is done.
    for (const std::unique_ptr<FrameSink>& sink : sinks_) sink->take(frame);
}

// Matches targets to detections by index, which relies on the engine keeping the order of the
// boxes it was given. The id and confidence are set on undrawn frames too; only the distance
// statistics are limited to drawn, unrefused ones.
void FramePipeline::nameDetections(FrameOverlay& overlay, const std::vector<KlvDetection>& detections,
                                   bool drawn) {
    for (std::size_t i = 0; i < overlay.targets.size() && i < detections.size(); ++i) {
        TargetMark& mark = overlay.targets[i];
        const KlvDetection& detection = detections[i];
        mark.id = detection.id;
        mark.confidence = detection.confidence;
        if (!drawn || overlay.refused || !detection.reported) continue;
        const double distance = geodesicDistance(mark.centrePosition.y, mark.centrePosition.x,
                                                 detection.reported->latitude, detection.reported->longitude);
        if (!std::isfinite(distance)) continue;
        ++detectionsCompared_;
        detectionDistanceSum_ += distance;
        detectionDistanceMax_ = std::max(detectionDistanceMax_, distance);
    }
}

void FramePipeline::finish() {
    // Every sink finishes before any output is added to the commit, so an error thrown here leaves
    // nothing moved into place.
    for (const std::unique_ptr<FrameSink>& sink : sinks_) sink->finish();
    OutputCommit commit;
    for (const std::unique_ptr<FrameSink>& sink : sinks_) sink->addTo(commit);
    commit.commit();
    const std::size_t computed = summary_.drawn + summary_.refused;
    // Refused frames count as computed: 0.6 s over 3 drawn and 1 refused gives 0.15 s. The floor
    // of 1 avoids dividing by zero.
    summary_.meanLibrarySeconds = librarySeconds_ / static_cast<double>(std::max<std::size_t>(computed, 1));
}

double FramePipeline::sinkSeconds() const {
    double seconds = 0.0;
    for (const std::unique_ptr<FrameSink>& sink : sinks_) seconds += sink->seconds();
    return seconds;
}

std::vector<std::string> runWarnings(const OverlaySummary& summary) {
    std::vector<std::string> warnings = datasetWarnings(summary.dataset);
    // Skipped for an empty dataset, which already has its own warning.
    if (summary.dataset.features > 0 && summary.inView == 0) {
        warnings.push_back(summary.drawn + summary.refused == 0 ? "no frame had usable telemetry"
                                                                : "no feature was in view in any frame");
    }
    return warnings;
}

}  // namespace overlay
