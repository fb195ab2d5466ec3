// The in-view projection against the whole-dataset projection: on random
// poses over seeded datasets, every feature that frameProcess gives a pixel
// inside the frame is returned, and every returned feature has frameProcess's
// pixels, bit for bit; refusals as frameProcess has them.
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "ArTestSupport.h"
#include "ar/VisibleProjection.h"
#include "input/ArContext.h"
#include "spatial/Geodesy.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"

namespace {

using qvar::FrameStatus;
using qvar::VisibleOverlay;
using PixelPoints = qvar::PixelPoints;
using PixelPolylines = qvar::PixelPolylines;

// The centre of a random dataset, in degrees. The name ends up in the test's name, so it may hold
// just letters, digits and underscores.
struct Place {
    const char* name;
    double longitude;
    double latitude;
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }

// Writes one GeoJSON position, longitude first. Nine decimals of a degree are about 0.1 mm on the
// ground, and the longest text these datasets produce is under 40 characters, well inside the
// buffer.
std::string coordinate(double longitude, double latitude, double height) {
    char text[96];
    std::snprintf(text, sizeof text, "[%.9f,%.9f,%.3f]", longitude, latitude, height);
    return text;
}

// Line strings in the random datasets. Their zones take most of a test's
// time, ten times as long in the sanitizer builds, which look for memory and
// thread faults that a third of the lines reach as well; the comparison
// itself is the normal build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLineCount = 100;
#else
constexpr int kLineCount = 300;
#endif

// kLineCount lines of 2 to 120 vertices (random walks), closed polygons and
// points, spread over about 0.06 degrees around the place, heights 0 to 60 m.
std::string dataset(const Place& place, unsigned seed) {
    // One generator feeds all the distributions, so adding or moving a draw changes every feature
    // after it. The same seed gives the same dataset within one standard library; another
    // library's distributions may turn the same random bits into other numbers.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> spread(-0.03, 0.03);
    std::uniform_real_distribution<double> step(-0.0004, 0.0004);
    std::uniform_real_distribution<double> height(0.0, 60.0);
    std::uniform_int_distribution<int> length(2, 120);
    std::vector<std::string> features;
    // Brings a longitude past the antimeridian back into range: 180.02 becomes -179.98. The lower
    // end needs no such step, as no place here lies near -180. The walks below go on in the
    // unwrapped x and wrap just the written value, so a line that crosses 180 keeps its small
    // steps.
    const auto wrap = [](double longitude) { return longitude > 180.0 ? longitude - 360.0 : longitude; };
    for (int i = 0; i < kLineCount; ++i) {
        double x = place.longitude + spread(random);
        double y = place.latitude + spread(random);
        const int count = length(random);
        std::string coordinates = "[";
        for (int k = 0; k < count; ++k) {
            coordinates += (k ? "," : "") + coordinate(wrap(x), y, height(random));
            x += step(random);
            y += step(random);
        }
        features.push_back(artest::feature("LineString", coordinates + "]"));
    }
    for (int i = 0; i < 40; ++i) {
        const double x = place.longitude + spread(random);
        const double y = place.latitude + spread(random);
        // The first position is written once and used again as the last, so the ring closes on
        // exactly the same text. The corners have different heights, so the polygon is not level.
        const std::string first = coordinate(wrap(x), y, 10.0);
        features.push_back(artest::feature(
            "Polygon", "[[" + first + "," + coordinate(wrap(x + 0.001), y, 20.0) + "," +
                           coordinate(wrap(x + 0.001), y + 0.001, 30.0) + "," + first + "]]"));
    }
    for (int i = 0; i < 300; ++i) {
        features.push_back(artest::feature(
            "Point", coordinate(wrap(place.longitude + spread(random)), place.latitude + spread(random),
                                height(random))));
    }
    return artest::writeFile("features.geojson", artest::featureCollection(features));
}

// A random pose over the place: 150 m to 2 km high, any heading, the camera
// from straight down to 70 degrees off nadir, rolls within the limit.
artest::RawTelemetry randomPose(const Place& place, std::mt19937& random) {
    // Offsets stay within 0.02 degrees while the features spread over 0.03, so the camera is above
    // the dataset and not beyond its edge.
    std::uniform_real_distribution<double> offset(-0.02, 0.02);
    std::uniform_real_distribution<double> altitude(150.0, 2000.0);
    std::uniform_real_distribution<double> heading(-3.14, 3.14);
    std::uniform_real_distribution<double> tilt(0.0, 1.22);
    std::uniform_real_distribution<double> roll(-0.1, 0.1);
    artest::RawTelemetry raw;
    double longitude = place.longitude + offset(random);
    if (longitude > 180.0) {
        longitude -= 360.0;
    }
    // Raw telemetry holds scaled integers: degrees times 1e7, altitude in centimetres, angles in
    // units of 1e-4 radians. The ranges fit their types: 180 degrees gives 1.8e9 in an int32_t,
    // and a heading of 3.14 gives 31400 in an int16_t, whose limit is 32767. That is why the
    // heading stops at 3.14.
    raw.longitude = static_cast<int32_t>(longitude * 1e7);
    raw.latitude = static_cast<int32_t>((place.latitude + offset(random)) * 1e7);
    raw.altitude = static_cast<int32_t>(altitude(random) * 100.0);
    raw.yaw = static_cast<int16_t>(heading(random) * 1e4);
    raw.roll = static_cast<int16_t>(roll(random) * 1e4);
    raw.pitch = static_cast<int16_t>(roll(random) * 1e4);
    // Straight down is -1.5708 radians. The largest tilt, 1.22, leaves -0.3508, stored as -3508,
    // which is about 20 degrees below the horizontal.
    raw.gimbalPitch = static_cast<int16_t>((-1.5708 + tilt(random)) * 1e4);
    raw.gimbalYaw = static_cast<int16_t>(heading(random) * 1e4);
    return raw;
}

// Half open on both axes: at width 640, column 639 is inside and column 640 is not. The checks
// below apply it to vertices, so a line that crosses the frame with all its vertices outside may
// be returned or left out.
bool inFrame(const cv::Point& pixel, int width, int height) {
    return pixel.x >= 0 && pixel.x < width && pixel.y >= 0 && pixel.y < height;
}

// Where each line's zone rings start in frameProcess's zone collection.
std::vector<std::size_t> ringStarts(const std::string& path, int width) {
    // Whatever the constructor prints goes into a throwaway buffer. The previous buffer must be
    // put back before discard is destroyed, or std::cout would write through a dangling pointer.
    std::ostringstream discard;
    std::streambuf* previous = std::cout.rdbuf(discard.rdbuf());
    const qvar::ArContext context(path);
    std::cout.rdbuf(previous);
    std::vector<std::size_t> starts;
    std::size_t next = 0;
    // A running sum with one entry more than there are lines. Lines with 2, 0 and 1 rings give 0,
    // 2, 2, 3: the rings of a line run from its own entry up to the next one, and the last entry
    // is the total.
    for (std::size_t line = 0; line < context.lines().size(); ++line) {
        starts.push_back(next);
        next += context.zoneRingsOf(line, width).size();
    }
    starts.push_back(next);
    return starts;
}

// Checks one kind of feature: every feature with a pixel in the frame is
// returned, and every returned feature has the whole-dataset pixels.
template <typename Pixels>
void expectSameFeatures(const char* kind, const std::vector<Pixels>& whole,
                        const std::vector<std::size_t>& indices, const std::vector<Pixels>& visible,
                        int width, int height, std::size_t& inFrameSeen) {
    // A failed ASSERT here leaves this helper but not the test that called it, so the caller goes
    // on with its next check.
    ASSERT_EQ(indices.size(), visible.size()) << kind;
    std::map<std::size_t, std::size_t> position;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        ASSERT_LT(indices[k], whole.size()) << kind;
        // Indices must strictly increase, which rules out duplicates and keeps the order of the
        // dataset.
        if (k > 0) {
            ASSERT_LT(indices[k - 1], indices[k]) << kind;
        }
        position[indices[k]] = k;
        EXPECT_EQ(visible[k], whole[indices[k]]) << kind << " " << indices[k];
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        bool shown = false;
        // A point feature is a single pixel, the other kinds are lists of pixels. The branch has
        // to be chosen at compile time, because a cv::Point cannot be looped over.
        if constexpr (std::is_same_v<Pixels, cv::Point>) {
            shown = inFrame(whole[i], width, height);
        } else {
            for (const cv::Point& pixel : whole[i]) {
                shown = shown || inFrame(pixel, width, height);
            }
        }
        // The check goes one way: a feature in the frame must be returned, but a returned one may
        // lie outside it. The counter is the caller's and adds up over kinds and frames.
        if (shown) {
            ++inFrameSeen;
            EXPECT_EQ(position.count(i), 1u) << kind << " " << i << " is in the frame but not returned";
        }
    }
}

// Zone rings: returned by their line, in frameProcess's order.
void expectSameZones(const PixelPolylines& whole, const std::vector<std::size_t>& lines,
                     const PixelPolylines& visible, const std::vector<std::size_t>& starts, int width,
                     int height, std::size_t& inFrameSeen) {
    ASSERT_EQ(lines.size(), visible.size());
    // Ties the separately loaded ring counts to the engine's output. Without it the starts could
    // point at the wrong rings, or past the end of whole.
    ASSERT_EQ(whole.size(), starts.back());
    std::vector<bool> returned(whole.size(), false);
    std::size_t k = 0;
    while (k < lines.size()) {
        const std::size_t line = lines[k];
        const std::size_t rings = starts[line + 1] - starts[line];
        ASSERT_LE(k + rings, lines.size());
        for (std::size_t r = 0; r < rings; ++r) {
            ASSERT_EQ(lines[k + r], line);
            EXPECT_EQ(visible[k + r], whole[starts[line] + r]) << "zone of line " << line;
            returned[starts[line] + r] = true;
        }
        k += rings;
        // A listed line without rings adds nothing to k, so without this step the loop would not
        // end.
        if (rings == 0) {
            ++k;
        }
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        bool shown = false;
        for (const cv::Point& pixel : whole[i]) {
            shown = shown || inFrame(pixel, width, height);
        }
        if (shown) {
            ++inFrameSeen;
            EXPECT_TRUE(returned[i]) << "zone ring " << i << " is in the frame but not returned";
        }
    }
}

class VisibleProjectionOnRandomPoses : public ::testing::TestWithParam<Place> {};

// Two engines load the same dataset and settings. One projects everything through frameProcess,
// the other answers through its companion, so neither result can rest on state the other call left
// behind.
TEST_P(VisibleProjectionOnRandomPoses, ReturnsEveryFeatureInFrameWithTheWholeProjectionsPixels) {
    const Place place = GetParam();
    const std::string path = dataset(place, 7);
    const std::string settings = artest::settingsFile();
    constexpr int kWidthA = 40;
    constexpr int kWidthB = 90;
    const auto whole = qvar::create2dArEngine(path, settings);
    const auto inView = qvar::create2dArEngine(path, settings);
    qvar::ArEngineCompanion* companion = qvar::arEngineCompanion(inView.get());
    ASSERT_NE(companion, nullptr);
    // Both engines need the same widths, or their zones could not be compared. They are started
    // synchronously because computeVisible refuses an engine whose worker is running, as the
    // refusal cases below show.
    for (const auto& engine : {whole, inView}) {
        engine->setZoneWidths(kWidthA, kWidthB);
        engine->start(true);
    }
    const std::vector<std::size_t> startsA = ringStarts(path, kWidthA);
    const std::vector<std::size_t> startsB = ringStarts(path, kWidthB);

    // The generator runs on across both frame sizes, so the smaller frame gets 60 poses of its
    // own.
    std::mt19937 random(11);
    std::size_t accepted = 0;
    std::size_t inFrameSeen = 0;
    std::size_t returnedLines = 0;
    std::size_t totalLines = 0;
    // Two frame sizes: the settings' own and a smaller one of another shape.
    for (const auto& size : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{640, 512}}) {
        for (int frame = 0; frame < 60; ++frame) {
            const qvar::TelemetryRecord telemetry = artest::record(randomPose(place, random));
            PixelPoints points;
            PixelPolylines lines;
            PixelPolylines zonesA;
            PixelPolylines zonesB;
            ASSERT_TRUE(whole->frameProcess(true, nullptr, 0, size.first, size.second, telemetry, points, lines,
                                            zonesA, zonesB));
            VisibleOverlay overlay;
            ASSERT_TRUE(companion->computeVisible(size.first, size.second, telemetry, overlay));
            // Both calls return true for a refused pose as well, so the status has to tell whether
            // there are pixels to compare. The two engines must agree on it before the frame may
            // be skipped.
            const FrameStatus status = companion->lastFrame().status;
            ASSERT_EQ(status, qvar::arEngineCompanion(whole.get())->lastFrame().status);
            if (status != FrameStatus::kAccepted) {
                continue;
            }
            ++accepted;
            returnedLines += overlay.lineIndices.size();
            totalLines += lines.size();
            expectSameFeatures("point", points, overlay.pointIndices, overlay.points, size.first, size.second,
                               inFrameSeen);
            expectSameFeatures("line", lines, overlay.lineIndices, overlay.lines, size.first, size.second,
                               inFrameSeen);
            expectSameZones(zonesA, overlay.zoneLinesA, overlay.zonesA, startsA, size.first, size.second,
                            inFrameSeen);
            expectSameZones(zonesB, overlay.zoneLinesB, overlay.zonesB, startsB, size.first, size.second,
                            inFrameSeen);
        }
    }
    // The poses must have shown something, and the search must have left
    // features out.
    EXPECT_GT(accepted, 60u);
    // Scales with the dataset: 1000 for 300 lines, 333 for 100. The multiplication must come
    // first, since 100 / 300 is 0 in integers and would leave the bound empty.
    EXPECT_GT(inFrameSeen, 1000u * kLineCount / 300);
    // An implementation that returned every feature would pass all the comparisons above; this
    // bound is what catches it.
    EXPECT_LT(returnedLines, totalLines / 2);
}

// The places cover longitudes on both sides of 180 and, near the equator, both signs of longitude
// and latitude.
INSTANTIATE_TEST_SUITE_P(Places, VisibleProjectionOnRandomPoses,
                         ::testing::Values(Place{"MidLatitudes", 8.0, 47.0},
                                           Place{"AcrossTheAntimeridian", 179.99, -12.0},
                                           Place{"NearTheEquator", -0.01, 0.01}),
                         [](const ::testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

// An overlay that a call must leave as it is.
VisibleOverlay markedOverlay() {
    VisibleOverlay overlay;
    overlay.lineIndices = {99};
    overlay.lines = {{cv::Point(1, 2)}};
    return overlay;
}

struct RefusalCase {
    const char* name;
    // 0: not started; 1: started synchronously; 2: started asynchronously.
    int started;
    artest::RawTelemetry pose;
    // What computeVisible returns: false when the engine's mode cannot serve the call, true when
    // the call was served but the pose was refused.
    bool result;
    FrameStatus status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class VisibleProjectionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(VisibleProjectionRefusal, LeavesTheOverlayAndTellsWhy) {
    const RefusalCase c = GetParam();
    const std::string path = dataset(Place{"here", 8.0, 47.0}, 3);
    const auto engine = qvar::create2dArEngine(path, artest::settingsFile());
    if (c.started != 0) {
        engine->start(c.started == 1);
    }
    VisibleOverlay overlay = markedOverlay();
    EXPECT_EQ(qvar::arEngineCompanion(engine.get())
                  ->computeVisible(1920, 1080, artest::record(c.pose), overlay),
              c.result);
    EXPECT_EQ(qvar::arEngineCompanion(engine.get())->lastFrame().status, c.status);
    EXPECT_EQ(overlay.lineIndices, markedOverlay().lineIndices);
    EXPECT_EQ(overlay.lines, markedOverlay().lines);
    // Runs in every case, also for the engine that was not started.
    engine->stop();
}

artest::RawTelemetry banked() {
    artest::RawTelemetry raw;
    raw.roll = 3000;  // 17 degrees
    return raw;
}

artest::RawTelemetry towardsTheHorizon() {
    artest::RawTelemetry raw;
    // -0.01 radians, about 0.6 degrees below the horizontal and far beyond the tilts of the random
    // poses.
    raw.gimbalPitch = -100;
    return raw;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleProjectionRefusal,
    ::testing::Values(RefusalCase{"NotStarted", 0, {}, false, FrameStatus::kNotStarted},
                      RefusalCase{"WorkerRunning", 2, {}, false, FrameStatus::kWrongMode},
                      RefusalCase{"Banked", 1, banked(), true, FrameStatus::kBanked},
                      RefusalCase{"OffNadir", 1, towardsTheHorizon(), true, FrameStatus::kOffNadir}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A camera looking straight down from `altitude` metres above (latitude,
// longitude), its image 1920 x 1080 pixels over a 36 mm wide sensor behind
// a 35 mm lens.
struct DownwardFrame {
    qvar::spatial::GroundProjection projection;
    qvar::spatial::PixelMapping mapping;
};

DownwardFrame downwardFrame(double latitude, double longitude, double altitude) {
    Eigen::Matrix3d cameraToNed;
    // The columns are the camera's axes in north, east, down: image right is east, image up is
    // north, and the third axis points up, since the camera looks along its negative z axis.
    cameraToNed.col(0) = Eigen::Vector3d(0.0, 1.0, 0.0);
    cameraToNed.col(1) = Eigen::Vector3d(1.0, 0.0, 0.0);
    cameraToNed.col(2) = Eigen::Vector3d(0.0, 0.0, -1.0);
    Eigen::Matrix3d inverse = Eigen::Matrix3d::Zero();
    // Row 1 gives the pixel column and row 2 the pixel row from image-plane metres. The sensor's
    // right edge, 0.018 m, lands at 960 + 960 = 1920. The vertical scale is negative because pixel
    // rows count downwards.
    inverse(1, 0) = 1920 / 0.036;
    inverse(1, 2) = 960.0;
    inverse(2, 1) = -1920 / 0.036;
    inverse(2, 2) = 540.0;
    return DownwardFrame{qvar::spatial::groundProjection(Eigen::Vector3d(latitude, longitude, altitude),
                                                         qvar::spatial::Ellipsoid(), cameraToNed, 0.035, 0.0),
                         qvar::spatial::PixelMapping(inverse)};
}

std::unique_ptr<qvar::ArContext> loadedContext(const std::string& path) {
    std::ostringstream discard;
    std::streambuf* previous = std::cout.rdbuf(discard.rdbuf());
    auto context = std::make_unique<qvar::ArContext>(path);
    std::cout.rdbuf(previous);
    return context;
}

// With no room for zones out of view, only those in view stay built, and the
// zones built anew as the view moves on are those of the whole build.
TEST(VisibleProjectionZones, OnlyZonesInViewStayBuiltPastTheBudget) {
    constexpr int kWidthA = 40;
    constexpr int kWidthB = 90;
    const std::string path = dataset(Place{"here", 8.0, 47.0}, 5);
    const auto context = loadedContext(path);
    // A second context has all its zones built in advance and serves as the reference, while the
    // first has them built as the views ask for them.
    const auto whole = loadedContext(path);
    whole->buildZones(kWidthA, kWidthB);
    const std::vector<std::size_t> startsA = ringStarts(path, kWidthA);
    const std::vector<std::size_t> startsB = ringStarts(path, kWidthB);
    qvar::VisibleProjection visible(*context, 0);
    qvar::spatial::ProjectionKernel kernel;
    std::size_t zonesSeen = 0;
    // Along a track across the dataset and back over its start.
    for (const double offset : {-0.02, -0.01, 0.0, 0.01, 0.02, -0.02}) {
        SCOPED_TRACE(offset);
        const DownwardFrame frame = downwardFrame(47.0 + offset, 8.0 + offset, 400.0);
        VisibleOverlay overlay;
        visible.project(frame.projection, frame.mapping, 1920, 1080, kWidthA, kWidthB, overlay);
        std::size_t vertices = 0;
        // Pointers, so that the loop handles both widths without copying the collections.
        for (const auto& zone : {std::make_tuple(&overlay.zoneLinesA, &overlay.zonesA, &whole->zoneLinesA(), &startsA),
                                 std::make_tuple(&overlay.zoneLinesB, &overlay.zonesB, &whole->zoneLinesB(), &startsB)}) {
            const auto& [lines, pixels, rings, starts] = zone;
            ASSERT_EQ(lines->size(), pixels->size());
            std::size_t k = 0;
            while (k < lines->size()) {
                const std::size_t line = (*lines)[k];
                for (std::size_t ring = (*starts)[line]; ring < (*starts)[line + 1]; ++ring, ++k) {
                    ASSERT_LT(k, lines->size());
                    ASSERT_EQ((*lines)[k], line);
                    std::vector<cv::Point> expected;
                    // The expected pixels come from the reference's ring through the same kernel,
                    // so a difference points to the ring and not to the projection.
                    kernel.projectPolyline(frame.projection, frame.mapping, (*rings)[ring].data(),
                                           (*rings)[ring].size(), expected, nullptr);
                    EXPECT_EQ((*pixels)[k], expected) << "ring " << ring;
                    vertices += (*rings)[ring].size();
                }
            }
            zonesSeen += lines->size();
        }
        // The sum covers both widths. A larger count would mean that zones of an earlier view are
        // still held.
        EXPECT_EQ(visible.zoneVertices(), vertices);
    }
    // Views that showed no zones would pass every comparison with empty lists.
    EXPECT_GT(zonesSeen, 20u);
}

}  // namespace
