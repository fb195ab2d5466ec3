// The pipeline's one footprint per frame: computed once for every frame with
// telemetry and handed to the sinks, its centre the frame's image centre for
// either engine.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "ToolTestSupport.h"
#include "overlay/FramePipeline.h"
#include "overlay/engine/ArOverlaySource.h"
#include "overlay/engine/MarkerOverlaySource.h"
#include "overlay/engine/VideoCameraSettings.h"
#include "overlay/input/TelemetryCsv.h"
#include "overlay/input/TelemetryEncoding.h"
#include "overlay/output/OutputCommit.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/GroundFootprint.h"

namespace overlay {
namespace {

using tooltest::samplePath;

// What a sink saw of one frame.
struct Seen {
    bool drawn = false;
    bool telemetry = false;
    std::optional<qvar::FrameFootprint> footprint;
    std::optional<qvar::Vertex3> centre;
};

class RecordingSink : public FrameSink {
public:
    explicit RecordingSink(std::vector<Seen>& seen) : seen_(seen) {}
    void take(const PipelineFrame& frame) override {
        Seen entry;
        entry.drawn = frame.drawn;
        entry.telemetry = frame.telemetry.has_value();
        entry.footprint = frame.footprint;
        if (frame.overlay) entry.centre = frame.overlay->centre;
        seen_.push_back(entry);
    }
    void finish() override {}
    void addTo(OutputCommit&) override {}

private:
    std::vector<Seen>& seen_;
};

// A small, very wide frame looking obliquely: the optical axis and the pixel
// (w/2, h/2) meet the ground far apart.
const cv::Size kFrame(160, 120);
constexpr double kFieldOfView = 145.0;

std::vector<TelemetryFrame> wideFlight() {
    std::vector<TelemetryFrame> flight = readTelemetryCsv(samplePath("flight.csv"));
    flight.resize(12);
    for (TelemetryFrame& frame : flight) {
        frame.values[kFieldOfViewField] = kFieldOfView;
        frame.values[kGimbalPitchField] = -30.0;
        frame.record = encodeTelemetry(frame.values);
    }
    return flight;
}

PipelineFrame::Telemetry telemetryOf(const TelemetryFrame& frame) {
    return PipelineFrame::Telemetry{frame.record, frame.values, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, {}, std::nullopt};
}

std::unique_ptr<OverlaySource> makeSource(bool marker, const qvar::CameraSettings& settings) {
    if (marker) {
        return std::make_unique<MarkerOverlaySource>(readMarkerLists(samplePath("sample.geojson"), 80.0), settings);
    }
    return std::make_unique<ArOverlaySource>(samplePath("sample.geojson"), settings, 0, 0, qvar::TargetBoxes{});
}

class PipelineFootprint : public ::testing::TestWithParam<bool> {};

TEST_P(PipelineFootprint, ImageCentreIsTheFootprintsCentreComputedOncePerFrame) {
    const bool marker = GetParam();
    const qvar::CameraSettings settings = videoCameraSettings(kFrame, kFieldOfView, std::nullopt);
    const std::vector<TelemetryFrame> flight = wideFlight();
    const std::unique_ptr<OverlaySource> source = makeSource(marker, settings);
    qvar::FootprintCalculator footprints(settings);

    std::vector<Seen> seen;
    FramePipeline pipeline(marker, flight.size() + 1);
    pipeline.setEngine(source.get(), &footprints);
    pipeline.addSink(std::make_unique<RecordingSink>(seen));
    constexpr std::size_t kFirstDrawn = 3;
    constexpr std::size_t kWithout = 6;  // a frame without telemetry
    for (std::size_t i = 0; i <= flight.size(); ++i) {
        PipelineFrame frame;
        frame.index = i;
        frame.drawn = i >= kFirstDrawn;
        frame.image = cv::Mat(kFrame, CV_8UC3, cv::Scalar::all(0));
        const std::size_t record = i < kWithout ? i : i - 1;
        if (i != kWithout) {
            frame.telemetry = telemetryOf(flight[record]);
        }
        pipeline.run(frame);
    }
    ASSERT_EQ(seen.size(), flight.size() + 1);

    // The reference: a calculator of its own that sees each record once, and
    // an engine's ground point of the pixel (w/2, h/2).
    qvar::FootprintCalculator reference(settings);
    const std::shared_ptr<qvar::ArEngine> locator = qvar::create2dArEngine(samplePath("sample.geojson"), settings);
    locator->start(true);
    double largestApart = 0.0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        if (i == kWithout) {
            EXPECT_FALSE(seen[i].telemetry);
            EXPECT_FALSE(seen[i].footprint);
            EXPECT_FALSE(seen[i].centre);
            continue;
        }
        const std::size_t record = i < kWithout ? i : i - 1;
        const qvar::FrameFootprint expected = reference.footprint(kFrame.width, kFrame.height, flight[record].record);
        const std::vector<qvar::TargetLocation> middle = locator->locateTargets(
            {cv::Rect(kFrame.width / 2, kFrame.height / 2, 0, 0)}, kFrame.width, kFrame.height, flight[record].record);
        // Frames before the first drawn one get theirs too: they advance the
        // calculator's smoothing as they advance the engine's.
        ASSERT_TRUE(seen[i].footprint);
        ASSERT_EQ(seen[i].footprint->outline.size(), expected.outline.size());
        for (std::size_t k = 0; k < expected.outline.size(); ++k) {
            EXPECT_EQ(seen[i].footprint->outline[k].position.x, expected.outline[k].position.x);
            EXPECT_EQ(seen[i].footprint->outline[k].position.y, expected.outline[k].position.y);
        }
        ASSERT_EQ(expected.centre.outcome, qvar::RayOutcome::kGround);
        ASSERT_TRUE(seen[i].centre);
        EXPECT_EQ(seen[i].centre->x, expected.centre.position.x);
        EXPECT_EQ(seen[i].centre->y, expected.centre.position.y);
        EXPECT_EQ(seen[i].centre->z, expected.centre.position.z);
        largestApart = std::max(largestApart, geodesicDistance(seen[i].centre->y, seen[i].centre->x,
                                                               middle[0].position.y, middle[0].position.x));
    }
    locator->stop();
    // Not the ground point of the pixel (w/2, h/2), which lies metres away on
    // a frame this small and wide.
    EXPECT_GT(largestApart, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PipelineFootprint, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("MarkerEngine") : std::string("ArEngine");
                         });

TEST(PipelineFootprint, FrameWithAFootprintAlreadyKeepsIt) {
    // A caller that needs the footprint before the frame runs (made KLV) asks
    // for it; the frame's run takes that one rather than a second.
    const qvar::CameraSettings settings = videoCameraSettings(kFrame, kFieldOfView, std::nullopt);
    const std::vector<TelemetryFrame> flight = wideFlight();
    const std::unique_ptr<OverlaySource> source = makeSource(false, settings);
    qvar::FootprintCalculator footprints(settings);
    qvar::FootprintCalculator reference(settings);
    std::vector<Seen> seen;
    FramePipeline pipeline(false, flight.size());
    pipeline.setEngine(source.get(), &footprints);
    pipeline.addSink(std::make_unique<RecordingSink>(seen));
    for (std::size_t i = 0; i < flight.size(); ++i) {
        PipelineFrame frame;
        frame.index = i;
        frame.drawn = true;
        frame.image = cv::Mat(kFrame, CV_8UC3, cv::Scalar::all(0));
        frame.telemetry = telemetryOf(flight[i]);
        const qvar::FrameFootprint* asked = pipeline.footprint(frame);
        ASSERT_NE(asked, nullptr);
        const qvar::FrameFootprint expected = reference.footprint(kFrame.width, kFrame.height, flight[i].record);
        EXPECT_EQ(asked->centre.position.x, expected.centre.position.x) << i;
        pipeline.run(frame);
        ASSERT_TRUE(seen.back().centre);
        EXPECT_EQ(seen.back().centre->x, expected.centre.position.x) << i;
        EXPECT_EQ(seen.back().centre->y, expected.centre.position.y) << i;
    }
}

}  // namespace
}  // namespace overlay
