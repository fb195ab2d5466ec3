// Target boxes located on the ground through the engine's locateTargets, and
// the test of their footprints against the buffer zones.

#include <chrono>
#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "ar/GroundLocation.h"
#include "qv_ar_engine/ArEngine.h"
#include "spatial/Geodesy.h"

namespace {

using artest::OutputCapture;
using artest::RawTelemetry;
using qvar::TargetLocation;

constexpr double kCameraLatitude = 47.0;
constexpr double kCameraLongitude = 8.0;
constexpr double kCameraAltitude = 230.0;

std::shared_ptr<qvar::ArEngine> createEngine(const std::string& dataset) {
    OutputCapture quiet;
    return qvar::create2dArEngine(dataset, artest::settingsFile());
}

// A dataset of one line running 0.0005 degrees north and south of the given
// position.
std::string lineDataset(const std::string& name, double longitude, double latitude) {
    std::ostringstream coordinates;
    coordinates << std::setprecision(15) << "[[" << longitude << ", " << latitude - 0.0005 << "], ["
                << longitude << ", " << latitude + 0.0005 << "]]";
    return artest::writeFile(name, artest::featureCollection({artest::feature("LineString", coordinates.str())}));
}

std::string anyDataset() { return lineDataset("any.geojson", kCameraLongitude, kCameraLatitude); }

// Ground distance (metres) between two positions (longitude, latitude).
double metresBetween(double longitudeA, double latitudeA, double longitudeB, double latitudeB) {
    const qvar::spatial::NedOrigin origin = qvar::spatial::nedOrigin(
        Eigen::Vector3d(latitudeA, longitudeA, 0.0), qvar::spatial::Ellipsoid{});
    const Eigen::Vector3d offset = qvar::spatial::geodeticToNed(origin, latitudeB, longitudeB, 0.0);
    return std::hypot(offset[0], offset[1]);
}

TEST(LocateTargets, BoxAtTheCentreOfAnOddFrameLiesBelowTheCamera) {
    auto engine = createEngine(anyDataset());
    constexpr int kWidth = 1919;
    constexpr int kHeight = 1079;
    const std::vector<TargetLocation> located = engine->locateTargets(
        {cv::Rect((kWidth - 1) / 2, (kHeight - 1) / 2, 0, 0)}, kWidth, kHeight, artest::record({}));
    ASSERT_EQ(located.size(), 1u);
    EXPECT_EQ(located[0].position.z, 0.0 + 50.0) << "the ground plane lies 50 m above the ground height";
    // The calibration's fit puts the optical axis 0.4 pixel right of and below
    // the centre pixel; allow that, 0.6 pixel of ground distance.
    const double focalLength = artest::kSensorWidth * 0.5 / std::tan(1.0472 * 0.5);
    const double metresPerPixel = (kCameraAltitude - 50.0) * (artest::kSensorWidth / (kWidth - 1)) / focalLength;
    EXPECT_LE(metresBetween(kCameraLongitude, kCameraLatitude, located[0].position.x, located[0].position.y),
              0.6 * metresPerPixel);
    EXPECT_EQ(located[0].zone, 0);
}

TEST(LocateTargets, EachBoxIsLocatedByItsTopLeftCornerInBoxOrder) {
    auto engine = createEngine(anyDataset());
    const qvar::TelemetryRecord telemetry = artest::record({});
    const cv::Rect first(100, 200, 300, 150);
    const cv::Rect second(1500, 900, 40, 60);
    const auto boxes = engine->locateTargets({first, second}, 1920, 1080, telemetry);
    const auto corners = engine->locateTargets(
        {cv::Rect(first.x, first.y, 0, 0), cv::Rect(second.x, second.y, 0, 0)}, 1920, 1080, telemetry);
    const auto centres = engine->locateTargets(
        {cv::Rect(first.x + first.width / 2, first.y + first.height / 2, 0, 0)}, 1920, 1080, telemetry);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(corners.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(boxes[i].position.x, corners[i].position.x);
        EXPECT_EQ(boxes[i].position.y, corners[i].position.y);
        EXPECT_EQ(boxes[i].position.z, corners[i].position.z);
    }
    EXPECT_NE(boxes[0].position.x, centres[0].position.x);
    // Top-left of the image is north-west of the camera, bottom-right south-east.
    EXPECT_LT(boxes[0].position.x, kCameraLongitude);
    EXPECT_GT(boxes[0].position.y, kCameraLatitude);
    EXPECT_GT(boxes[1].position.x, kCameraLongitude);
    EXPECT_LT(boxes[1].position.y, kCameraLatitude);
}

TEST(LocateTargets, NoBoxesGiveNoRecords) {
    auto engine = createEngine(anyDataset());
    EXPECT_TRUE(engine->locateTargets({}, 1920, 1080, artest::record({})).empty());
}

TEST(LocateTargets, CornerAboveTheHorizonGivesNotANumberAndNoZone) {
    auto engine = createEngine(anyDataset());
    engine->setZoneWidths(100000, 100000);  // about a kilometre: everything in sight touches them
    RawTelemetry horizon;
    horizon.gimbalPitch = -1000;  // looking north, 5.7 degrees down
    const auto located =
        engine->locateTargets({cv::Rect(900, 0, 10, 10), cv::Rect(900, 1000, 10, 10)}, 1920, 1080,
                              artest::record(horizon));
    ASSERT_EQ(located.size(), 2u);
    EXPECT_TRUE(std::isnan(located[0].position.x) && std::isnan(located[0].position.y));
    EXPECT_EQ(located[0].zone, 0);
    EXPECT_FALSE(std::isnan(located[1].position.x));
    EXPECT_EQ(located[1].zone, 1);
}

// A box whose top-left corner is the same ground point in every row (zero
// size: its footprint is that point) against the zones around a north-south
// line `offset` degrees of longitude east of that point.
struct ZoneCase {
    const char* name;
    int widthA;
    int widthB;
    double offset;  // degrees of longitude
    int zone;
    int boxWidth = 0;  // pixels; the box reaches east
    int boxHeight = 0;  // pixels; the box reaches south
    double north = 0.0;  // degrees of latitude from that point to the line's middle
};

// Names the row in failure messages.
void PrintTo(const ZoneCase& row, std::ostream* out) { *out << row.name; }

class LocateTargetsZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocateTargetsZones, FootprintTouchesAZoneWithin2e5Degrees) {
    const ZoneCase& c = GetParam();
    const cv::Rect box(700, 400, c.boxWidth, c.boxHeight);
    const qvar::TelemetryRecord telemetry = artest::record({});
    const TargetLocation where = createEngine(anyDataset())->locateTargets({box}, 1920, 1080, telemetry)[0];

    auto engine = createEngine(
        lineDataset("zones.geojson", where.position.x + c.offset, where.position.y + c.north));
    ASSERT_TRUE(engine->setZoneWidths(c.widthA, c.widthB));
    const auto located = engine->locateTargets({box}, 1920, 1080, telemetry);
    ASSERT_EQ(located.size(), 1u);
    EXPECT_EQ(located[0].position.x, where.position.x);
    EXPECT_EQ(located[0].zone, c.zone);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocateTargetsZones,
    ::testing::Values(ZoneCase{"OneHundredThousandthFromZoneA", 5, 0, 6e-5, 1},
                      ZoneCase{"ThreeHundredThousandthsFromZoneA", 5, 0, 8e-5, 0},
                      ZoneCase{"InsideZoneA", 5, 0, 2e-5, 1},
                      ZoneCase{"FarFromZoneAInsideZoneB", 5, 10, 8e-5, 2},
                      ZoneCase{"TouchingBothZones", 5, 10, 6e-5, 1},
                      ZoneCase{"OnlyZoneB", 0, 10, 6e-5, 2},
                      ZoneCase{"ThreeHundredThousandthsFromZoneB", 0, 10, 13e-5, 0},
                      ZoneCase{"NoZones", 0, 0, 0.0, 0},
                      // 400 pixels are about 43 m on the ground: the box's
                      // east edge (corners 1 and 2) lies across the line.
                      ZoneCase{"WideBoxReachesZoneA", 5, 0, 8e-5, 1, 400, 0},
                      ZoneCase{"TallBoxStaysOutOfZoneA", 5, 0, 8e-5, 0, 0, 400},
                      // The line runs from 78 m to 189 m south of the top
                      // edge; the box's bottom edge (corners 2 and 3), 87 m
                      // south, crosses it.
                      ZoneCase{"BottomEdgeReachesZoneA", 5, 0, 2e-4, 1, 400, 800, -0.0012},
                      ZoneCase{"ShorterBoxEndsBeforeTheLine", 5, 0, 2e-4, 0, 400, 600, -0.0012}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(LocateTargets, ZoneOfWidthZeroIsNotTestedEvenWhileItsPolygonsRemain) {
    const cv::Rect box(700, 400, 0, 0);
    const qvar::TelemetryRecord telemetry = artest::record({});
    const TargetLocation where = createEngine(anyDataset())->locateTargets({box}, 1920, 1080, telemetry)[0];
    auto engine = createEngine(lineDataset("zones.geojson", where.position.x + 1e-5, where.position.y));
    engine->setZoneWidths(5, 10);
    EXPECT_EQ(engine->locateTargets({box}, 1920, 1080, telemetry)[0].zone, 1);
    engine->setZoneWidths(0, 0);  // keeps the polygons, stores the widths
    EXPECT_EQ(engine->locateTargets({box}, 1920, 1080, telemetry)[0].zone, 0);
    engine->setZoneWidths(-5, 10);  // an inward buffer of a line is empty
    EXPECT_EQ(engine->locateTargets({box}, 1920, 1080, telemetry)[0].zone, 2);
}

// The telemetry filters of locateTargets advance once per call, whatever the
// number of boxes, and smooth across calls. A filter passes its first nine
// samples through and then gives the mean of the last ten: a call at another
// platform yaw after one call with nine boxes is still unsmoothed, after nine
// calls it is smoothed.
TEST(LocateTargets, FiltersAdvanceOncePerCallAndSmoothAcrossCalls) {
    RawTelemetry first;
    first.yaw = 2000;  // 0.2 rad
    RawTelemetry last;
    last.yaw = 6000;
    const cv::Rect box(100, 100, 0, 0);
    // One call per entry, with that many boxes; the last call at `last`, the
    // others at `first`. Returns the last call's locations.
    const auto locate = [&](const std::vector<int>& boxesPerCall) {
        auto engine = createEngine(anyDataset());
        std::vector<TargetLocation> located;
        for (std::size_t call = 0; call < boxesPerCall.size(); ++call) {
            const RawTelemetry& raw = call + 1 == boxesPerCall.size() ? last : first;
            located = engine->locateTargets(qvar::TargetBoxes(boxesPerCall[call], box), 1920, 1080,
                                            artest::record(raw));
        }
        return located;
    };
    const auto sameBits = [](const TargetLocation& a, const TargetLocation& b) {
        return a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z;
    };
    const std::vector<TargetLocation> alone = locate({1});
    const std::vector<TargetLocation> afterNineBoxes = locate({9, 1});
    const std::vector<TargetLocation> afterNineCalls = locate({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    ASSERT_EQ(afterNineBoxes.size(), 1u);
    ASSERT_EQ(afterNineCalls.size(), 1u);
    EXPECT_TRUE(sameBits(afterNineBoxes[0], alone[0])) << "nine boxes are one filter step";
    EXPECT_FALSE(sameBits(afterNineCalls[0], alone[0])) << "nine calls are nine steps";

    // The boxes of one call share its pose.
    const std::vector<TargetLocation> three = locate({3});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_TRUE(sameBits(three[0], three[2]));
    EXPECT_TRUE(sameBits(three[0], alone[0]));
}

// Locating boxes between frames uses a camera of its own: the frames' overlay
// is the same with and without the queries in between, also while the worker
// is busy with queued frames.
TEST(LocateTargets, QueriesDoNotDisturbFrameProcessing) {
    const std::string dataset = anyDataset();
    RawTelemetry elsewhere;
    elsewhere.latitude = 460000000;
    elsewhere.gimbalPitch = -5000;
    elsewhere.yaw = 12000;

    struct Log {
        std::mutex mutex;  // guards lines
        std::vector<qvar::PixelPolylines> lines;
    };
    const auto run = [&](bool withQueries) {
        auto log = std::make_shared<Log>();
        auto engine = createEngine(dataset);
        engine->setZoneWidths(5, 0);
        engine->setResultCallback([log](void*&, cv::Mat&, qvar::PixelPoints&, qvar::PixelPolylines& lines,
                                        qvar::PixelPolylines&, qvar::PixelPolylines&) {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->lines.push_back(lines);
        });
        engine->start(false);
        for (int i = 0; i < 50; ++i) {
            RawTelemetry frame;
            frame.yaw = static_cast<int16_t>(i * 100);
            EXPECT_TRUE(engine->pushFrame(nullptr, 0, 1280, 720, artest::record(frame)));
            if (withQueries) {
                const auto located =
                    engine->locateTargets({cv::Rect(10, 10, 50, 50)}, 640, 480, artest::record(elsewhere));
                EXPECT_EQ(located.size(), 1u);
            }
        }
        while (true) {
            {
                std::lock_guard<std::mutex> lock(log->mutex);
                if (log->lines.size() == 50) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        engine->stop();
        return log->lines;
    };
    OutputCapture quiet;
    const auto undisturbed = run(false);
    const auto queried = run(true);
    EXPECT_EQ(queried, undisturbed);
}

}  // namespace
