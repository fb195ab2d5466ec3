// The 2D AR engine driven as a host drives it: through create2dArEngine, with
// a GeoJSON dataset and a settings file on disk and telemetry records built
// from bytes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "ar/Ruvuvorudu2dAr.h"
#include "qv_ar_engine/ArEngine.h"
#include "spatial/Geodesy.h"

namespace {

using artest::OutputCapture;
using artest::RawTelemetry;
using qvar::PixelPoints;
using qvar::PixelPolylines;

// What both coordinates of a pixel hold when it cannot be computed, as for a 1 x 1 frame or a
// field of view of zero.
constexpr int kPixelMin = std::numeric_limits<int>::min();

// Camera of the default telemetry: 230 m above ground at 0 m, looking down.
constexpr double kCameraLatitude = 47.0;
constexpr double kCameraLongitude = 8.0;
// 150 m above the stored height, which is the depth that the expected pixels and zone widths are
// worked out with.
constexpr double kCameraAltitude = 230.0;
// About 60 degrees, so the focal length is 0.5 / tan(30 degrees), about 0.866 sensor widths. It
// has to agree with the default telemetry record, since pinholePixel does not read the record.
constexpr double kFieldOfView = 1.0472;  // radians
// Every vertex without a height is stored 80 m up.
constexpr double kStoredHeight = 80.0;

// Two points, a three-vertex line, a polygon with a hole, and a line high
// above the camera (behind its near plane).
std::string sceneDataset() {
    using artest::feature;
    // Each call writes the same file again and returns its path. The last line is at 500 m while
    // the camera is at 230 m, so it is above the camera whatever the frame size.
    return artest::writeFile(
        "scene.geojson",
        artest::featureCollection({
            feature("Point", "[8.0, 47.0]"),
            feature("Point", "[8.0005, 47.0003]"),
            feature("LineString", "[[7.9992, 47.0002], [8.0, 47.0002], [8.0008, 47.0002]]"),
            feature("Polygon",
                    "[[[8.0002, 46.9996], [8.0006, 46.9996], [8.0006, 46.9999], [8.0002, 46.9999], "
                    "[8.0002, 46.9996]], [[8.0003, 46.9997], [8.0005, 46.9997], [8.0005, 46.9998], "
                    "[8.0003, 46.9998], [8.0003, 46.9997]]]"),
            feature("LineString", "[[7.9995, 47.0001, 500.0], [8.0005, 47.0001, 500.0]]"),
        }));
}

// The vertices of sceneDataset's lines, in order, as (longitude, latitude).
const std::vector<std::vector<std::pair<double, double>>> kSceneLines = {
    {{7.9992, 47.0002}, {8.0, 47.0002}, {8.0008, 47.0002}},
    {{8.0002, 46.9996}, {8.0006, 46.9996}, {8.0006, 46.9999}, {8.0002, 46.9999}, {8.0002, 46.9996}},
    {{8.0003, 46.9997}, {8.0005, 46.9997}, {8.0005, 46.9998}, {8.0003, 46.9998}, {8.0003, 46.9997}},
    {},
};
// The order is that of the dataset, as the overlay's points are compared by index. The first point
// lies directly below the camera.
const std::vector<std::pair<double, double>> kScenePoints = {{8.0, 47.0}, {8.0005, 47.0003}};

// The capture ends when this returns, so it hides what creation writes but not what the engine
// writes later.
std::shared_ptr<qvar::ArEngine> createEngine(const std::string& dataset) {
    OutputCapture quiet;
    return qvar::create2dArEngine(dataset, artest::settingsFile());
}

// Where a plain pinhole camera looking straight down from the default
// telemetry puts a ground point, in unrounded pixels of a width x height
// frame. The calibration pairs the sensor with the corner pixel centres
// (0.5 ... width - 0.5) and the centre pixel; its least-squares fit puts the
// optical axis at the mean of the five pixels, (width/2 - 0.1, height/2 - 0.1).
cv::Point2d pinholePixel(double longitude, double latitude, double height, int width, int height_) {
    // The origin is the camera itself, so ned[2] is the depth below it: 230 - 80 = 150 m for a
    // vertex at the stored height.
    const qvar::spatial::NedOrigin origin = qvar::spatial::nedOrigin(
        Eigen::Vector3d(kCameraLatitude, kCameraLongitude, kCameraAltitude), qvar::spatial::Ellipsoid{});
    const Eigen::Vector3d ned = qvar::spatial::geodeticToNed(origin, latitude, longitude, height);
    const double focalLength = artest::kSensorWidth * 0.5 / std::tan(kFieldOfView * 0.5);
    // Similar triangles: distance on the sensor is to focal length as ground distance is to depth.
    // North is towards the top of the image because the default camera has no yaw.
    const double towardsTop = focalLength * ned[0] / ned[2];    // sensor x, metres
    const double towardsLeft = -focalLength * ned[1] / ned[2];  // sensor y, metres
    // The outer pixel centres are width - 1 apart, hence that factor. For (8.0005, 47.0) in a
    // frame 640 wide, about 38 m east at 150 m depth, x = 319.9 + 0.866 * 38 / 150 * 639, about
    // 460.
    return {width * 0.5 - 0.1 - towardsLeft * (width - 1) / artest::kSensorWidth,
            height_ * 0.5 - 0.1 - towardsTop * (height_ - 1) / artest::kSensorHeight};
}

// The pixel is the rounded pinhole position (the camera's last-bit
// differences and the tiny gimbal pitch offset of the record stay far below
// the tolerance).
void expectPinhole(const cv::Point& pixel, double longitude, double latitude, int width, int height) {
    // Assumes the stored height, so it holds for vertices the dataset gives without a height of
    // their own.
    const cv::Point2d expected = pinholePixel(longitude, latitude, kStoredHeight, width, height);
    // Rounding to a whole pixel accounts for up to 0.5; the remaining 0.05 is for the small
    // differences named above.
    EXPECT_LE(std::fabs(pixel.x - expected.x), 0.55) << "x of " << longitude << ", " << latitude;
    EXPECT_LE(std::fabs(pixel.y - expected.y), 0.55) << "y of " << longitude << ", " << latitude;
}

// The four output collections of frameProcess, kept together so that a whole result can be passed
// around and compared at once.
struct Overlay {
    PixelPoints points;
    PixelPolylines lines;
    PixelPolylines zonesA;
    PixelPolylines zonesB;
};

// Collections filled with something recognisable, to see whether a call
// replaced them.
Overlay sentinelOverlay() {
    // The sizes and values match no result of the scene: seven lines instead of four, and negative
    // points. An overlay still equal to this one was left alone by the call.
    Overlay overlay;
    overlay.points = {{-7, -7}};
    overlay.lines = PixelPolylines(7, {{1, 2}});
    overlay.zonesA = {{{3, 4}}};
    overlay.zonesB = {{{5, 6}}, {}};
    return overlay;
}

// Exact comparison, also of the order and number of polylines; there is no pixel tolerance here.
bool sameOverlay(const Overlay& a, const Overlay& b) {
    return a.points == b.points && a.lines == b.lines && a.zonesA == b.zonesA && a.zonesB == b.zonesB;
}

// A made-up address that serves as the frame's identity in the callback and is not dereferenced by
// the tests. The step of 64 makes each i a different, non-null pointer.
void* frameData(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x10000 + 64 * i)); }

// The result says whether the engine took the frame, not whether it wrote an overlay: a frame with
// a refused pose gives true and leaves the collections as they were.
bool process(qvar::ArEngine& engine, bool synchronous, Overlay& overlay,
             const qvar::TelemetryRecord& telemetry = artest::record({}), int width = artest::kImageWidth,
             int height = artest::kImageHeight, void* data = frameData(0)) {
    return engine.frameProcess(synchronous, data, 0, width, height, telemetry, overlay.points,
                               overlay.lines, overlay.zonesA, overlay.zonesB);
}

// Records every callback invocation.
struct CallbackLog {
    // Holds copies, so the checks can run long after the callback has returned and the engine has
    // moved on to other frames.
    struct Call {
        std::thread::id thread;
        uintptr_t data;
        bool imageEmpty;
        Overlay overlay;
    };
    // Mutable so that the const snapshot can lock it.
    mutable std::mutex mutex;  // guards calls
    std::vector<Call> calls;

    // The callback keeps a plain pointer to this log, so the worker must have ended before the log
    // is destroyed. Where the log is declared after the engine, that takes a stop before the end
    // of the test.
    qvar::ResultCallback callback() {
        return [this](void*& data, cv::Mat& image, PixelPoints& points, PixelPolylines& lines,
                      PixelPolylines& zonesA, PixelPolylines& zonesB) {
            // The worker appends here while the test thread may be polling snapshot.
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({std::this_thread::get_id(), reinterpret_cast<uintptr_t>(data), image.empty(),
                             Overlay{points, lines, zonesA, zonesB}});
        };
    }
    // Returns a copy, so the caller can go through the calls without holding the lock and without
    // blocking the worker.
    std::vector<Call> snapshot() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Opened once; waiters wait until it is, at most ten seconds.
class Gate {
public:
    // Notifies under the lock: a waiter returns only after the notification,
    // so it may destroy the gate at once.
    void open() {
        // Setting the flag under the lock also keeps a waiter from missing the notification
        // between its check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
        condition_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate lets a waiter that arrives after open pass at once and ignores spurious
        // wake-ups. The result is false if ten seconds go by with the gate still closed.
        return condition_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_; });
    }

private:
    std::mutex mutex_;  // guards opened_
    std::condition_variable condition_;
    bool opened_ = false;
};

// Waits, at most ten seconds, until `done` holds.
template <typename Condition>
bool eventually(Condition done) {
    // The condition is tested before the deadline, so one that already holds succeeds at once. It
    // runs on the calling thread about once a millisecond and has to do its own locking.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A callback that records every frame in `log` and holds the worker in the
// callback of frame 0: `entered` opens there, and the callback returns once
// `release` opens, after `thenInside` (if any) has run.
qvar::ResultCallback holdingFrameZero(CallbackLog& log, Gate& entered, Gate& release,
                                      std::function<void()> thenInside = {}) {
    // The gates are captured by reference and must outlive the callback; the recording callback
    // and thenInside are held by value.
    return [record = log.callback(), &entered, &release, thenInside = std::move(thenInside)](
               void*& data, cv::Mat& image, PixelPoints& points, PixelPolylines& lines, PixelPolylines& zonesA,
               PixelPolylines& zonesB) {
        // Recording comes before entered opens, so a test that has passed entered.wait finds frame
        // 0 in the log.
        record(data, image, points, lines, zonesA, zonesB);
        // Frames with other data pointers are recorded and let through without waiting.
        if (data == frameData(0)) {
            entered.open();
            // The wait gives up after ten seconds, so a test that fails before opening the gate
            // does not hang the worker for good.
            release.wait();
            // An empty std::function must not be called; it would throw std::bad_function_call on
            // the worker.
            if (thenInside) thenInside();
        }
    };
}

// Opens `gate` from another thread 20 ms from now, while this one goes on
// into a call that waits for it.
std::thread openSoon(Gate& gate) {
    // The caller has to join the thread before the gate goes out of scope: the thread uses the
    // gate by reference, and destroying a joinable std::thread ends the program.
    return std::thread([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
}

// Straight down from 330 m farther north: an overlay unlike the default one.
qvar::TelemetryRecord farTelemetry() {
    RawTelemetry far;
    // The unit is 1e-7 degrees, so this is 47.003: 0.003 degrees north of the default, at about
    // 111 km to the degree.
    far.latitude = 470030000;
    return artest::record(far);
}

// The overlay of one synchronous frame of the scene (640 x 360).
Overlay referenceOverlay(const qvar::TelemetryRecord& telemetry) {
    // Uses an engine of its own, so asking for a reference leaves no trace in the engine under
    // test.
    auto reference = createEngine(sceneDataset());
    reference->start(true);
    Overlay overlay;
    OutputCapture quiet;
    EXPECT_TRUE(process(*reference, true, overlay, telemetry, 640, 360));
    return overlay;
}

// The two lists differ in one line: calculating:finish! is written only when the pose was
// accepted. frameStream:finish:1 appears in both, because the frame itself was taken.
const std::vector<std::string> kSynchronousAccepted = {
    "frameProcess:frameStream:begin!", "frameProcess:frameStream:finish:1",
    "frameProcess:calculating:begin!", "frameProcess:calculating:finish!",
    "frameProcess:calculating:return!"};
const std::vector<std::string> kSynchronousRefusedPose = {
    "frameProcess:frameStream:begin!", "frameProcess:frameStream:finish:1",
    "frameProcess:calculating:begin!", "frameProcess:calculating:return!"};

TEST(ArEngine, SynchronousFrameProjectsEveryFeatureWhereAPinholeCameraSeesIt) {
    auto engine = createEngine(sceneDataset());
    ASSERT_TRUE(engine->start(true));
    // Starts from the sentinel so that a call that returned true without writing anything would
    // fail the size checks.
    Overlay overlay = sentinelOverlay();
    ASSERT_TRUE(process(*engine, true, overlay));

    ASSERT_EQ(overlay.points.size(), kScenePoints.size());
    for (std::size_t i = 0; i < kScenePoints.size(); ++i) {
        expectPinhole(overlay.points[i], kScenePoints[i].first, kScenePoints[i].second,
                      artest::kImageWidth, artest::kImageHeight);
    }
    // The point below the camera lands 0.1 pixel before the frame's middle.
    EXPECT_EQ(overlay.points[0], cv::Point(960, 540));

    // Four in all: the first line, the polygon's outer ring, its hole, and the line above the
    // camera. ASSERT, because the loop below indexes by this count.
    ASSERT_EQ(overlay.lines.size(), kSceneLines.size()) << "one polyline per line and ring";
    for (std::size_t l = 0; l < kSceneLines.size(); ++l) {
        ASSERT_EQ(overlay.lines[l].size(), kSceneLines[l].size()) << "line " << l;
        for (std::size_t k = 0; k < kSceneLines[l].size(); ++k) {
            expectPinhole(overlay.lines[l][k], kSceneLines[l][k].first, kSceneLines[l][k].second,
                          artest::kImageWidth, artest::kImageHeight);
        }
    }
    // The slot is kept though nothing of the line is visible, so an index into the overlay still
    // matches the dataset's line.
    EXPECT_TRUE(overlay.lines[3].empty()) << "a line behind the near plane gives an empty polyline";
    // No zone widths have been set on this engine, so there are no zones to project.
    EXPECT_TRUE(overlay.zonesA.empty());
    EXPECT_TRUE(overlay.zonesB.empty());
}

TEST(ArEngine, PixelsScaleWithTheFrameSize) {
    auto engine = createEngine(sceneDataset());
    engine->start(true);
    Overlay overlay;
    // The frame's own size decides the pixel scale; the expected positions are worked out for 640
    // x 360 and not for the size used elsewhere.
    ASSERT_TRUE(process(*engine, true, overlay, artest::record({}), 640, 360));
    ASSERT_EQ(overlay.points.size(), 2u);
    for (std::size_t i = 0; i < kScenePoints.size(); ++i) {
        expectPinhole(overlay.points[i], kScenePoints[i].first, kScenePoints[i].second, 640, 360);
    }
}

TEST(ArEngine, SynchronousMessagesFollowTheFrame) {
    auto engine = createEngine(sceneDataset());
    engine->start(true);
    Overlay overlay;
    OutputCapture capture;
    ASSERT_TRUE(process(*engine, true, overlay));
    EXPECT_EQ(capture.texts(), kSynchronousAccepted);

    capture.clear();
    RawTelemetry banked;
    // 1745 * 1e-4 rad is 10 degrees of roll, beyond the limit of 9, and the gimbal yaw of 3
    // degrees is below the 6 that would excuse it, so the pose is refused.
    banked.roll = 1745;      // 10 degrees
    banked.gimbalYaw = 524;  // 3 degrees
    auto fresh = createEngine(sceneDataset());
    fresh->start(true);
    // Drops whatever start wrote, leaving just the lines of the frame.
    capture.clear();
    // True despite the refused pose: the frame was taken, and only its overlay is withheld.
    ASSERT_TRUE(process(*fresh, true, overlay, artest::record(banked)));
    EXPECT_EQ(capture.texts(), kSynchronousRefusedPose);
}

TEST(ArEngine, FramesBeforeStartAndAfterStopAreRefusedWithCollectionsUntouched) {
    auto engine = createEngine(sceneDataset());
    Overlay overlay = sentinelOverlay();
    {
        OutputCapture capture;
        EXPECT_FALSE(process(*engine, true, overlay));
        EXPECT_EQ(capture.texts(), (std::vector<std::string>{"frameProcess:frameStream:begin!",
                                                             "frameProcess:frameStream:finish:0"}));
    }
    // Without a worker nobody would finish this frame, so the call has to return at once instead
    // of waiting for a result.
    EXPECT_FALSE(process(*engine, false, overlay));
    EXPECT_FALSE(engine->pushFrame(frameData(0), 0, 640, 480, artest::record({})));
    EXPECT_TRUE(sameOverlay(overlay, sentinelOverlay()));

    // The second round also starts the engine again after a stop, this time in the other mode.
    for (bool synchronous : {true, false}) {
        ASSERT_TRUE(engine->start(synchronous));
        ASSERT_TRUE(engine->stop());
        EXPECT_FALSE(process(*engine, true, overlay));
        EXPECT_FALSE(process(*engine, false, overlay));
        EXPECT_FALSE(engine->pushFrame(frameData(0), 0, 640, 480, artest::record({})));
        EXPECT_TRUE(sameOverlay(overlay, sentinelOverlay())) << "after stop, synchronous " << synchronous;
    }
}

TEST(ArEngine, ReservedIsFalseInEveryState) {
    auto engine = createEngine(sceneDataset());
    EXPECT_FALSE(engine->reserved());
    engine->start(false);
    EXPECT_FALSE(engine->reserved());
    engine->stop();
    EXPECT_FALSE(engine->reserved());
    engine->start(true);
    EXPECT_FALSE(engine->reserved());
}

// Snapping is off in a new engine, so the first call is refused before anything was switched.
// Switching it off later brings the refusal back.
TEST(ArEngine, TargetsAreRefusedWhileSnappingIsOff) {
    auto engine = createEngine(sceneDataset());
    const qvar::TargetBoxes boxes = {{10, 10, 4, 4}};
    EXPECT_FALSE(engine->setTargets(boxes));
    engine->setTargetSnapping(true);
    EXPECT_TRUE(engine->setTargets(boxes));
    engine->setTargetSnapping(false);
    EXPECT_FALSE(engine->setTargets(boxes));
}

// One pose per row, through the telemetry record: the frame is accepted and
// its overlay returned only when the pose passes the check.
struct PoseCase {
    const char* name;
    int16_t roll;         // 1e-4 rad
    int16_t gimbalYaw;    // 1e-4 rad
    int16_t gimbalPitch;  // 1e-4 rad
    // Whether the sentinel collections are expected to be replaced.
    bool overlaid;
};

class ArEnginePose : public ::testing::TestWithParam<PoseCase> {};

TEST_P(ArEnginePose, OverlayOnlyForAcceptablePoses) {
    const PoseCase& pose = GetParam();
    RawTelemetry raw;
    raw.roll = pose.roll;
    raw.gimbalYaw = pose.gimbalYaw;
    raw.gimbalPitch = pose.gimbalPitch;
    for (bool synchronous : {true, false}) {
        // A new engine and log for each mode, so that the count of one callback below belongs to
        // this frame alone.
        auto engine = createEngine(sceneDataset());
        CallbackLog log;
        engine->setResultCallback(log.callback());
        engine->start(synchronous);
        Overlay overlay = sentinelOverlay();
        OutputCapture quiet;
        // Both kinds of pose give true here; the difference shows in the collections.
        ASSERT_TRUE(process(*engine, synchronous, overlay, artest::record(raw)));
        EXPECT_EQ(!sameOverlay(overlay, sentinelOverlay()), pose.overlaid) << "synchronous " << synchronous;
        if (pose.overlaid) {
            EXPECT_EQ(overlay.lines.size(), kSceneLines.size());
        }
        // An asynchronous host can be released before the callback for its frame has run. stop
        // waits for the worker, so the log is complete when it is read.
        engine->stop();
        if (!synchronous) {
            const auto calls = log.snapshot();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].overlay.lines.empty(), !pose.overlaid)
                << "a refused pose still reaches the callback, with empty collections";
        }
    }
}

// In degrees: rolls of 10 with a gimbal yaw of 3 are refused and with 7 accepted, and 8.6 is under
// the limit. A gimbal pitch of -1745 is 9.998 degrees down, so 80.002 off nadir and refused; -1920
// is 11 down, 79 off nadir, and accepted.
INSTANTIATE_TEST_SUITE_P(
    Poses, ArEnginePose,
    ::testing::Values(PoseCase{"LevelStraightDown", 0, 0, -15708, true},
                      PoseCase{"RolledWithGimbalAhead", 1745, 524, -15708, false},
                      PoseCase{"RolledLeftWithGimbalAhead", -1745, -524, -15708, false},
                      PoseCase{"RolledWithGimbalTurnedAside", 1745, 1222, -15708, true},
                      PoseCase{"SlightlyRolled", 1500, 0, -15708, true},
                      PoseCase{"OffNadirJustBeyondLimit", 0, 0, -1745, false},
                      PoseCase{"OffNadirJustWithinLimit", 0, 0, -1920, true},
                      PoseCase{"LookingAtTheHorizon", 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<PoseCase>& info) { return std::string(info.param.name); });

// The pose check's limits are exclusive: angles that are exactly the limits
// in degrees count as within them.
double radiansOfExactly(double degrees) {
    // Multiplying by the two factors in turn can miss the starting value by a last bit, which
    // would put a limit case on the wrong side of the limit.
    double radians = degrees * qvar::spatial::kDegToRad;
    // Moves one representable double at a time until the conversion back gives exactly the
    // requested degrees, for 64 steps at most. NaN never compares equal, so callers keep it out.
    for (int i = 0; i < 64 && radians * qvar::spatial::kRadToDeg != degrees; ++i) {
        radians = std::nextafter(radians, radians * qvar::spatial::kRadToDeg < degrees
                                              ? std::numeric_limits<double>::infinity()
                                              : -std::numeric_limits<double>::infinity());
    }
    // Reports the case where no double within reach converts back exactly, as the row would then
    // not test the limit.
    EXPECT_EQ(radians * qvar::spatial::kRadToDeg, degrees);
    return radians;
}

TEST(ArEnginePoseCheck, LimitsAreExclusive) {
    // The check is called directly on the concrete class because telemetry angles come in steps of
    // 1e-4 rad and cannot hit a limit exactly.
    auto engine = std::dynamic_pointer_cast<qvar::Ruvuvorudu2dAr>(createEngine(sceneDataset()));
    ASSERT_NE(engine, nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double rollDeg, gimbalYawDeg, offNadirDeg;
        bool acceptable;
    };
    // A pose is refused when roll is beyond 9 and gimbal yaw is inside 6, or when off-nadir is not
    // below 80. So 9 and 6 themselves pass, while 80 does not. A NaN roll or gimbal yaw refuses
    // nothing, since its comparisons are false, but a NaN off-nadir does refuse.
    const Row rows[] = {
        {9.0, 0.0, 0.0, true},      {9.001, 0.0, 0.0, false},    {-9.001, 0.0, 0.0, false},
        {10.0, 6.0, 0.0, true},     {10.0, -6.0, 0.0, true},     {10.0, 5.999, 0.0, false},
        {0.0, 0.0, 80.0, false},    {0.0, 0.0, 79.999, true},    {0.0, 0.0, nan, false},
        {10.0, nan, 0.0, true},     {nan, 0.0, 0.0, true},
    };
    for (const Row& row : rows) {
        qvar::GeoInfo geo{};
        // NaN goes in directly, since the search for an exact conversion cannot work on it.
        geo[qvar::kRoll] = std::isnan(row.rollDeg) ? nan : radiansOfExactly(row.rollDeg);
        geo[qvar::kGimbalYaw] = std::isnan(row.gimbalYawDeg) ? nan : radiansOfExactly(row.gimbalYawDeg);
        const double offNadir = std::isnan(row.offNadirDeg) ? nan : radiansOfExactly(row.offNadirDeg);
        EXPECT_EQ(engine->poseAcceptable(geo, offNadir), row.acceptable)
            << "roll " << row.rollDeg << ", gimbal yaw " << row.gimbalYawDeg << ", off-nadir "
            << row.offNadirDeg;
    }
}

TEST(ArEngine, AsynchronousFrameReturnsTheWorkersOverlay) {
    // The synchronous result of the same frame is the yardstick: both modes must give identical
    // pixels, not just close ones.
    auto reference = createEngine(sceneDataset());
    reference->start(true);
    Overlay expected;
    {
        OutputCapture quiet;
        ASSERT_TRUE(process(*reference, true, expected));
    }

    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    engine->setResultCallback(log.callback());
    engine->start(false);
    constexpr int kFrames = 5;
    // Starts after the engine, so the captured lines are those of the five frames and the stop.
    OutputCapture capture;
    for (int i = 0; i < kFrames; ++i) {
        Overlay overlay = sentinelOverlay();
        ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), artest::kImageWidth,
                            artest::kImageHeight, frameData(i)));
        EXPECT_TRUE(sameOverlay(overlay, expected)) << "frame " << i;
    }
    // Ends the worker before the log is read; the last callback may still be running when
    // frameProcess returns.
    engine->stop();

    const auto calls = log.snapshot();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kFrames)) << "one callback per frame";
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_NE(calls[i].thread, std::this_thread::get_id()) << "callbacks run on the worker";
        EXPECT_EQ(calls[i].data, reinterpret_cast<uintptr_t>(frameData(i)));
        // The frames are pushed without a picture behind their pointers, and the callback gets an
        // empty image.
        EXPECT_TRUE(calls[i].imageEmpty);
        EXPECT_TRUE(sameOverlay(calls[i].overlay, expected));
    }

    // The host's lines and the worker's lines each come in their own order;
    // how the two interleave is not fixed.
    std::vector<std::string> hostExpected;
    std::vector<std::string> workerExpected;
    for (int i = 0; i < kFrames; ++i) {
        // A waiting host writes two lines per frame, before and after its wait; the worker writes
        // one per accepted frame.
        hostExpected.insert(hostExpected.end(), {"_ar_result_cond.wait!", "_ar_result_cond.wait finish!"});
        workerExpected.push_back("notify_one finish!");
    }
    EXPECT_EQ(capture.linesOf(std::this_thread::get_id()), hostExpected);
    // The worker's identity is taken from its first callback, so its lines can be separated from
    // the host's.
    EXPECT_EQ(capture.linesOf(calls[0].thread), workerExpected);
    // The two lists account for every line, so no third thread wrote anything and neither of the
    // two wrote more than expected.
    EXPECT_EQ(capture.lines().size(), hostExpected.size() + workerExpected.size());
}

TEST(ArEngine, AsynchronousRefusedPoseReleasesTheHostWithoutResults) {
    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    engine->setResultCallback(log.callback());
    engine->start(false);
    RawTelemetry horizon;
    horizon.gimbalPitch = 0;
    Overlay overlay = sentinelOverlay();
    OutputCapture capture;
    // The host must be released although there is no result for it; otherwise this call would not
    // return.
    ASSERT_TRUE(process(*engine, false, overlay, artest::record(horizon)));
    engine->stop();
    EXPECT_TRUE(sameOverlay(overlay, sentinelOverlay()));
    // Only the host's two lines: the worker's notify_one finish! belongs to accepted poses.
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"_ar_result_cond.wait!", "_ar_result_cond.wait finish!"}));
    const auto calls = log.snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].overlay.points.empty() && calls[0].overlay.lines.empty() &&
                calls[0].overlay.zonesA.empty() && calls[0].overlay.zonesB.empty());
}

TEST(ArEngine, EmptyDatasetGivesEmptyCollectionsOnBothPaths) {
    const std::string empty = artest::writeFile("empty.geojson", artest::featureCollection({}));
    for (bool synchronous : {true, false}) {
        auto engine = createEngine(empty);
        engine->start(synchronous);
        Overlay overlay = sentinelOverlay();
        OutputCapture quiet;
        ASSERT_TRUE(process(*engine, synchronous, overlay));
        engine->stop();
        // An accepted frame without features replaces the sentinel by empty collections, whereas a
        // refused pose would have left the sentinel in place.
        EXPECT_TRUE(sameOverlay(overlay, Overlay{})) << "synchronous " << synchronous;
    }
}

TEST(ArEngine, StopWhileTheWorkerWaitsReturnsAndASecondStopToo) {
    auto engine = createEngine(sceneDataset());
    engine->start(false);
    const auto begin = std::chrono::steady_clock::now();
    // The worker is idle, waiting for a frame, so stop has to wake it; otherwise it would wait for
    // a thread that does not end.
    EXPECT_TRUE(engine->stop());
    // With nothing left to stop the answer is still true.
    EXPECT_TRUE(engine->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

TEST(ArEngine, ReleasingAStartedEngineEndsItsWorker) {
    // Declared outside the block so that it outlives the engine, whose worker may be in the
    // callback while the engine is being released.
    CallbackLog log;
    OutputCapture quiet;
    {
        // The block's end drops the last reference without a stop, so ending the worker is up to
        // the engine's destruction.
        auto engine = createEngine(sceneDataset());
        engine->setResultCallback(log.callback());
        engine->start(false);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(engine->pushFrame(frameData(i), 0, 640, 360, artest::record({})));
        }
    }
    const std::size_t delivered = log.snapshot().size();
    // Anything from 0 to 20 is right: frames still queued at the release are not processed.
    EXPECT_LE(delivered, 20u);
    // Gives a worker that had survived the engine time to show itself by another callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.snapshot().size(), delivered) << "nothing runs after the engine is gone";
}

TEST(ArEngine, StartAfterStopRunsTheWorkerAgain) {
    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    engine->setResultCallback(log.callback());
    OutputCapture quiet;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(engine->start(false));
        // The call succeeds without effect. A second worker would compete for the frames of the
        // round.
        ASSERT_TRUE(engine->start(false)) << "a second start while running starts no second worker";
        Overlay overlay;
        ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), 640, 360, frameData(round)));
        EXPECT_EQ(overlay.lines.size(), kSceneLines.size());
        ASSERT_TRUE(engine->stop());
    }
    const auto calls = log.snapshot();
    // One callback per round, although start was called twice in each.
    ASSERT_EQ(calls.size(), 3u);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(calls[round].data, reinterpret_cast<uintptr_t>(frameData(round)));
    }
}

TEST(ArEngine, FrameCallsOfTheOtherModeAreRefusedAtOnce) {
    auto engine = createEngine(sceneDataset());
    Overlay overlay = sentinelOverlay();
    OutputCapture capture;

    engine->start(true);
    // Has to return instead of waiting, because an engine started synchronously has no worker.
    EXPECT_FALSE(process(*engine, false, overlay)) << "no worker would ever take the frame";
    EXPECT_FALSE(engine->pushFrame(frameData(0), 0, 640, 360, artest::record({})))
        << "no worker would ever process the frame";
    engine->stop();

    engine->start(false);
    EXPECT_FALSE(process(*engine, true, overlay)) << "the worker owns the calculator";
    engine->stop();

    EXPECT_TRUE(sameOverlay(overlay, sentinelOverlay()));
    // These refusals are silent, unlike a synchronous frame on an engine that is not running,
    // which writes its begin and finish:0 lines.
    EXPECT_TRUE(capture.texts().empty());
}

// What a host's callback throws on its first call, and the line the worker
// writes for it.
struct ThrowCase {
    const char* name;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*raise)();
    const char* line;
};

class ArEngineThrowingCallback : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ArEngineThrowingCallback, IsReportedAsOneLineAndTheWorkerGoesOn) {
    const ThrowCase& c = GetParam();
    auto engine = createEngine(sceneDataset());
    // Atomic, as the worker counts and the test thread reads.
    std::atomic<int> calls{0};
    engine->setResultCallback([&calls, &c](void*&, cv::Mat&, PixelPoints&, PixelPolylines&, PixelPolylines&,
                                           PixelPolylines&) {
        // fetch_add returns the value before the addition, so the first call throws and later ones
        // pass.
        if (calls.fetch_add(1) == 0) {
            c.raise();
        }
    });
    engine->start(false);
    OutputCapture capture;
    Overlay overlay;
    // The host gets its result although the callback for this frame throws.
    ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), 640, 360, frameData(0)));
    // Would not return if the exception had ended the worker.
    ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), 640, 360, frameData(1)));
    EXPECT_EQ(overlay.lines.size(), kSceneLines.size());
    engine->stop();
    EXPECT_EQ(calls.load(), 2);
    const auto texts = capture.texts();
    // Counted among all captured lines, as the worker and the host write their progress lines as
    // well.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(c.line)), 1);
}

// Anything not derived from std::exception has no message to show and gives the same fixed text,
// be it an int or a struct.
INSTANTIATE_TEST_SUITE_P(
    Throws, ArEngineThrowingCallback,
    ::testing::Values(ThrowCase{"StandardException", [] { throw std::runtime_error("host callback failed"); },
                                "host callback failed"},
                      ThrowCase{"Integer", [] { throw 42; }, "unknown exception"},
                      ThrowCase{"OwnType", [] { throw ThrowCase{}; }, "unknown exception"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

TEST(ArEngine, FloodedWorkerProcessesFramesInOrderOnceEachAndStopsPromptly) {
    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    engine->setResultCallback(log.callback());
    engine->start(false);
    constexpr int kFrames = 3000;
    OutputCapture quiet;
    // Offers beyond the queue's capacity are refused; the accepted ones are
    // processed.
    std::vector<uintptr_t> accepted;
    for (int i = 0; i < kFrames; ++i) {
        // Whether a given push is refused depends on how fast the worker drains the queue, so the
        // test notes what was accepted instead of expecting a number.
        if (engine->pushFrame(frameData(i), 0, 640, 360, artest::record({}))) {
            accepted.push_back(reinterpret_cast<uintptr_t>(frameData(i)));
        }
    }
    // The queue starts empty, so at least as many frames as it holds get in, even if the worker
    // takes none meanwhile.
    ASSERT_GE(accepted.size(), static_cast<std::size_t>(qvar::ArEngine::kFrameQueueCapacity));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->stop());
    // The bound shows that stop does not first work through the queue.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));

    const auto calls = log.snapshot();
    // Fewer calls than accepted frames are fine, since stop releases the rest.
    ASSERT_LE(calls.size(), accepted.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The processed frames must be the beginning of the accepted list, without gaps or
        // repeats.
        ASSERT_EQ(calls[i].data, accepted[i]) << "frames are processed in queue order, each once";
        ASSERT_EQ(calls[i].overlay.lines.size(), kSceneLines.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.snapshot().size(), calls.size()) << "frames left queued by stop are not processed";
    EXPECT_FALSE(engine->pushFrame(frameData(kFrames), 0, 640, 360, artest::record({})));
}

// A host that keeps frames queued while it also waits in an asynchronous
// frameProcess may be handed the overlay of another frame, but never a half
// written one: every return carries a complete overlay.
TEST(ArEngine, QueuedFramesAndAsynchronousWaitsMixWithoutTornResults) {
    auto reference = createEngine(sceneDataset());
    reference->start(true);
    Overlay expected;
    {
        OutputCapture quiet;
        ASSERT_TRUE(process(*reference, true, expected, artest::record({}), 640, 360));
    }
    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    engine->setResultCallback(log.callback());
    engine->start(false);
    OutputCapture quiet;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 3; ++i) {
            // There is room each time, because the frameProcess below waits behind these three
            // frames, so a round starts with them already taken.
            ASSERT_TRUE(engine->pushFrame(frameData(i), 0, 640, 360, artest::record({})));
        }
        Overlay overlay;
        ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), 640, 360));
        // All frames of a round have the same pose and size, so one expected overlay serves for
        // each, and a mixture of two writes would show as a difference.
        EXPECT_TRUE(sameOverlay(overlay, expected)) << "round " << round;
    }
    engine->stop();
    // 50 rounds of three pushed frames and one waited for: 50 * 4 = 200.
    EXPECT_LE(log.snapshot().size(), 200u);
}

TEST(ArEngine, MissingInputFilesThrowInvalidArgumentWithGdalsMessage) {
    const std::string dataset = sceneDataset();
    const std::string settings = artest::settingsFile();
    const std::string missing = (artest::testFolder() / "missing.file").string();
    const std::string garbage = artest::writeFile("garbage.geojson", "this is not a dataset\n");
    struct Case {
        std::string dataset, settings;
    };
    // In turn: no settings file, no dataset, and a dataset that exists but cannot be read as one.
    for (const Case& files : {Case{dataset, missing}, Case{missing, settings}, Case{garbage, settings}}) {
        OutputCapture quiet;
        std::shared_ptr<qvar::ArEngine> engine;
        try {
            engine = qvar::create2dArEngine(files.dataset, files.settings);
            // Reached only when creation did not throw; any other exception type leaves the try
            // block and fails the test.
            ADD_FAILURE() << "no exception for " << files.dataset << " / " << files.settings;
        } catch (const std::invalid_argument& error) {
            const std::string text = error.what();
            // rfind with position 0 can match nowhere but at the start, so this tests the prefix.
            EXPECT_EQ(text.rfind("ERROR ", 0), 0u) << text;
            EXPECT_EQ(text.back(), '\n');
            // The bare form has 10 characters, so a longer text must carry something after the
            // number.
            EXPECT_GT(text.size(), std::string("ERROR 1: \n").size()) << "GDAL's message is included";
        }
        // The throw came before the assignment, so the caller is left without a half-made engine.
        EXPECT_EQ(engine, nullptr);
    }
}

TEST(ArEngine, DegenerateFrameSizesFollowTheCalibrationRules) {
    // One engine for the whole test, because the rules concern what a frame inherits from the
    // frame before it.
    auto engine = createEngine(sceneDataset());
    engine->start(true);
    OutputCapture quiet;

    Overlay settingsSize;
    ASSERT_TRUE(process(*engine, true, settingsSize));
    Overlay zeroSize;
    // 0 x 0 gives nothing to calibrate with, so the pixel scale of the previous frame stays in
    // force and the overlay is the same.
    ASSERT_TRUE(process(*engine, true, zeroSize, artest::record({}), 0, 0));
    EXPECT_TRUE(sameOverlay(zeroSize, settingsSize)) << "a frame without pixels keeps the calibration";

    Overlay onePixel;
    // With one pixel the corner centres all coincide, width - 1 being 0, so no mapping from sensor
    // to pixels can be derived.
    ASSERT_TRUE(process(*engine, true, onePixel, artest::record({}), 1, 1));
    ASSERT_EQ(onePixel.points.size(), 2u);
    ASSERT_EQ(onePixel.lines.size(), kSceneLines.size());
    for (const cv::Point& point : onePixel.points) {
        EXPECT_EQ(point, cv::Point(kPixelMin, kPixelMin));
    }
    for (std::size_t l = 0; l < kSceneLines.size(); ++l) {
        // The lines keep their vertex counts: clipping happens before pixels are computed, so just
        // the coordinates are lost.
        EXPECT_EQ(onePixel.lines[l].size(), kSceneLines[l].size()) << "clipping does not use the calibration";
        for (const cv::Point& pixel : onePixel.lines[l]) {
            EXPECT_EQ(pixel, cv::Point(kPixelMin, kPixelMin)) << "a 1 x 1 frame has no calibration";
        }
    }

    Overlay afterwards;
    // Shows that the kept calibration is the latest one, even when that one is unusable, and not
    // the last good one.
    ASSERT_TRUE(process(*engine, true, afterwards, artest::record({}), 0, 0));
    EXPECT_TRUE(sameOverlay(afterwards, onePixel)) << "the 1 x 1 calibration is what a 0 x 0 frame keeps";
}

TEST(ArEngine, ZeroFieldOfViewGivesNoLinesAndUndefinedPoints) {
    auto engine = createEngine(sceneDataset());
    engine->start(true);
    RawTelemetry blind;
    // A zero angle has tan(0) = 0, so there is no finite focal length. Points keep their slots
    // with undefined pixels, while lines keep their slots but lose all their vertices.
    blind.fieldOfView = 0;
    Overlay overlay;
    OutputCapture quiet;
    ASSERT_TRUE(process(*engine, true, overlay, artest::record(blind)));
    ASSERT_EQ(overlay.points.size(), 2u);
    for (const cv::Point& point : overlay.points) {
        EXPECT_EQ(point, cv::Point(kPixelMin, kPixelMin));
    }
    ASSERT_EQ(overlay.lines.size(), kSceneLines.size());
    for (const auto& line : overlay.lines) {
        EXPECT_TRUE(line.empty());
    }
}

// Records of extreme bytes: every frame is accepted; an overlay, when there is
// one, has the dataset's shape.
TEST(ArEngine, ExtremeTelemetryNeverBreaksTheEngine) {
    std::vector<qvar::TelemetryRecord> records;
    // In a signed 16-bit field the fills read 0, -1, 32639 and -32640 whichever way the bytes are
    // ordered, so both signs and both extremes occur.
    for (unsigned char fill : {0x00, 0xFF, 0x7F, 0x80}) {
        unsigned char bytes[sizeof(qvar::TelemetryRecord)];
        std::fill(std::begin(bytes), std::end(bytes), fill);
        records.push_back(artest::recordFromBytes(bytes));
    }
    RawTelemetry high;
    high.yaw = high.pitch = high.roll = high.gimbalYaw = high.gimbalPitch = high.gimbalRoll = INT16_MAX;
    high.latitude = high.longitude = high.altitude = INT32_MAX;
    high.fieldOfView = UINT16_MAX;
    high.groundHeight = INT16_MAX;
    records.push_back(artest::record(high));
    RawTelemetry low;
    low.yaw = low.pitch = low.roll = low.gimbalYaw = low.gimbalPitch = low.gimbalRoll = INT16_MIN;
    low.latitude = low.longitude = low.altitude = INT32_MIN;
    low.groundHeight = INT16_MIN;
    records.push_back(artest::record(low));
    // 8000 is 80 m, the height of the scene's vertices, so their depth below the camera is zero,
    // the divisor of the projection.
    RawTelemetry atCameraHeight;
    atCameraHeight.altitude = 8000;  // the dataset's heights
    records.push_back(artest::record(atCameraHeight));

    for (bool synchronous : {true, false}) {
        auto engine = createEngine(sceneDataset());
        engine->start(synchronous);
        OutputCapture quiet;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // A normal size, no pixels, a single pixel, and a negative width, each combined with
            // every record.
            for (auto [width, height] : {std::pair<int, int>{1920, 1080}, {0, 0}, {1, 1}, {-5, 7}}) {
                Overlay overlay = sentinelOverlay();
                ASSERT_TRUE(process(*engine, synchronous, overlay, records[i], width, height))
                    << "record " << i;
                // An untouched sentinel means the pose was refused, and there is no overlay to
                // check.
                if (!sameOverlay(overlay, sentinelOverlay())) {
                    EXPECT_EQ(overlay.points.size(), kScenePoints.size());
                    EXPECT_EQ(overlay.lines.size(), kSceneLines.size());
                }
            }
        }
        engine->stop();
    }
}

TEST(ArEngine, TenThousandRandomRecordsThroughAStartedEngine) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    // Starts at -2 so that zero and negative sizes turn up among the normal ones.
    std::uniform_int_distribution<int> size(-2, 4000);
    auto engine = createEngine(sceneDataset());
    engine->start(true);
    OutputCapture quiet;
    int overlaid = 0;
    for (int i = 0; i < 10000; ++i) {
        unsigned char bytes[sizeof(qvar::TelemetryRecord)];
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(byte(random));
        }
        Overlay overlay = sentinelOverlay();
        ASSERT_TRUE(process(*engine, true, overlay, artest::recordFromBytes(bytes), size(random), size(random)));
        if (!sameOverlay(overlay, sentinelOverlay())) {
            ++overlaid;
            ASSERT_EQ(overlay.points.size(), kScenePoints.size());
            ASSERT_EQ(overlay.lines.size(), kSceneLines.size());
        }
        // Each frame writes several lines; clearing now and then keeps the captured text from
        // growing over the whole run.
        if (i % 1000 == 0) {
            quiet.clear();
        }
    }
    // Without this the size checks above might not have run at all.
    EXPECT_GT(overlaid, 0) << "some random poses pass the check";
}

TEST(ArEngine, RandomRecordsThroughTheWorker) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    engine->setResultCallback(log.callback());
    engine->start(false);
    OutputCapture quiet;
    constexpr int kFrames = 500;
    for (int i = 0; i < kFrames; ++i) {
        unsigned char bytes[sizeof(qvar::TelemetryRecord)];
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(byte(random));
        }
        Overlay overlay;
        // The host waits for each frame before sending the next, so the queue stays short and no
        // frame is refused for lack of room.
        ASSERT_TRUE(process(*engine, false, overlay, artest::recordFromBytes(bytes), 1280, 720, frameData(i)));
    }
    engine->stop();
    // Random bytes give many refused poses, and those reach the callback too, so the count is
    // exact.
    EXPECT_EQ(log.snapshot().size(), static_cast<std::size_t>(kFrames));
}

TEST(ArEngine, ZoneWidthsBuildRingsAroundTheLines) {
    auto engine = createEngine(sceneDataset());
    engine->start(true);
    OutputCapture quiet;
    const double focalPixelsPerMetre =
        artest::kSensorWidth * 0.5 / std::tan(kFieldOfView * 0.5) / 150.0 * (artest::kImageHeight - 1) /
        artest::kSensorHeight;  // image rows per metre on the ground, 150 m below
    const double metresPerDegreeLatitude = 111170.0;  // at latitude 47, about

    // The unit of the widths is 1e-5 degrees: 5 is about 5.6 m on the ground and 10 about 11.1 m.
    ASSERT_TRUE(engine->setZoneWidths(5, 10));
    Overlay both;
    ASSERT_TRUE(process(*engine, true, both));
    // ASSERT, since the first ring of each zone is read below.
    ASSERT_FALSE(both.zonesA.empty());
    ASSERT_FALSE(both.zonesB.empty());
    // The first line's buffers come first: rings around the line at latitude
    // 47.0002, half as wide for zone A as for zone B.
    const int lineRow = both.lines[0][1].y;
    // Finds the top and bottom rows of a ring; the ring must not be empty, as both iterators are
    // dereferenced.
    const auto extent = [](const std::vector<cv::Point>& ring) {
        const auto [low, high] = std::minmax_element(
            ring.begin(), ring.end(), [](const cv::Point& a, const cv::Point& b) { return a.y < b.y; });
        return std::pair<int, int>{low->y, high->y};
    };
    // Pairs hold pointers, so the rings are not copied into the list.
    for (const auto& [ring, width] : {std::pair<const std::vector<cv::Point>*, int>{&both.zonesA[0], 5},
                                      {&both.zonesB[0], 10}}) {
        // Width to degrees, degrees to metres, metres to image rows. The line runs east-west, so
        // the buffer's reach north and south is its full width.
        const double halfRows = width * 1e-5 * metresPerDegreeLatitude * focalPixelsPerMetre;
        const auto [top, bottom] = extent(*ring);
        // Two rows of slack cover the rounding of both pixels and the approximate length of a
        // degree.
        EXPECT_NEAR(lineRow - top, halfRows, 2.0) << "zone of width " << width;
        EXPECT_NEAR(bottom - lineRow, halfRows, 2.0) << "zone of width " << width;
    }

    // The existing zones stay and are still projected into each frame.
    ASSERT_TRUE(engine->setZoneWidths(0, 0));
    Overlay unchanged;
    ASSERT_TRUE(process(*engine, true, unchanged));
    EXPECT_EQ(unchanged.zonesA, both.zonesA) << "widths adding up to 0 keep the zones";
    EXPECT_EQ(unchanged.zonesB, both.zonesB);

    // With a sum above 0 the zones are rebuilt: A comes out identical, and B, having width 0,
    // disappears.
    ASSERT_TRUE(engine->setZoneWidths(5, 0));
    Overlay onlyA;
    ASSERT_TRUE(process(*engine, true, onlyA));
    EXPECT_EQ(onlyA.zonesA, both.zonesA);
    EXPECT_TRUE(onlyA.zonesB.empty());
}

TEST(ArEngine, AsynchronousRefusedFrameAfterAnAcceptedOneLeavesTheCollections) {
    auto engine = createEngine(sceneDataset());
    engine->start(false);
    OutputCapture quiet;
    Overlay accepted;
    // Leaves a finished overlay behind in the engine, which the refused frame after it must not
    // hand out.
    ASSERT_TRUE(process(*engine, false, accepted));
    ASSERT_EQ(accepted.lines.size(), kSceneLines.size());
    RawTelemetry horizon;
    horizon.gimbalPitch = 0;
    Overlay overlay = sentinelOverlay();
    ASSERT_TRUE(process(*engine, false, overlay, artest::record(horizon)));
    EXPECT_TRUE(sameOverlay(overlay, sentinelOverlay())) << "the refused frame has no overlay to copy";
    engine->stop();
}

// The worker is held in its first callback while frames of another pose
// queue up behind it; the host's own frame comes after them.
TEST(ArEngine, AsynchronousFrameWaitsForItsOwnFrameBehindQueuedOnes) {
    const Overlay expected = referenceOverlay(artest::record({}));
    const Overlay far = referenceOverlay(farTelemetry());
    // If both poses gave the same overlay, the test could not tell whose frame the host received.
    ASSERT_FALSE(sameOverlay(expected, far));

    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    Gate entered;
    Gate release;
    engine->setResultCallback(holdingFrameZero(log, entered, release));
    engine->start(false);
    OutputCapture quiet;
    constexpr int kQueued = 50;
    for (int i = 0; i < kQueued; ++i) {
        ASSERT_TRUE(engine->pushFrame(frameData(i), 0, 640, 360, farTelemetry()));
    }
    // From here the worker sits in frame 0 and the other 49 frames are queued, so the host's frame
    // is certain to have some ahead of it.
    ASSERT_TRUE(entered.wait());
    // The gate has to be opened by another thread, because this one is about to block in
    // frameProcess.
    std::thread opener = openSoon(release);
    Overlay overlay = sentinelOverlay();
    // Kept in a variable and asserted after the join: a failed ASSERT returns at once, and leaving
    // with the thread unjoined would end the program.
    const bool accepted = process(*engine, false, overlay, artest::record({}), 640, 360, frameData(kQueued));
    opener.join();
    engine->stop();
    ASSERT_TRUE(accepted);
    // Equal to the overlay of a fresh engine, so the 50 frames of another pose before it leave no
    // trace in the result.
    EXPECT_TRUE(sameOverlay(overlay, expected)) << "the overlay of the host's own frame";

    const auto calls = log.snapshot();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kQueued + 1)) << "every queued frame is processed";
    for (int i = 0; i <= kQueued; ++i) {
        EXPECT_EQ(calls[i].data, reinterpret_cast<uintptr_t>(frameData(i)));
        // The callbacks show that each queued frame was computed with its own telemetry.
        EXPECT_TRUE(sameOverlay(calls[i].overlay, i < kQueued ? far : expected)) << "frame " << i;
    }
}

// Frames queued when the host stops are released: a restarted worker neither
// processes them nor hands their data pointers to the callback, and the
// host's next frame gets its own overlay.
TEST(ArEngine, RestartReleasesTheFramesQueuedBeforeStop) {
    const Overlay expected = referenceOverlay(artest::record({}));
    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    Gate entered;
    Gate release;
    engine->setResultCallback(holdingFrameZero(log, entered, release));
    engine->start(false);
    OutputCapture quiet;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(engine->pushFrame(frameData(i), 0, 640, 360, farTelemetry()));
    }
    // With the worker held in frame 0, the other 99 frames are still queued when stop is called.
    ASSERT_TRUE(entered.wait());
    // The worker finishes the frame in hand while stop waits for it.
    std::thread opener = openSoon(release);
    ASSERT_TRUE(engine->stop());
    opener.join();
    // Noted after stop, when no callback can still be running, so it is a firm base for the count
    // after the restart.
    const std::size_t beforeRestart = log.snapshot().size();
    EXPECT_LT(beforeRestart, 100u);

    ASSERT_TRUE(engine->start(false));
    Overlay overlay = sentinelOverlay();
    // Pointer 500 was not used by the earlier frames, so a leftover in the log could not be
    // mistaken for it.
    ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), 640, 360, frameData(500)));
    ASSERT_TRUE(engine->stop());
    EXPECT_TRUE(sameOverlay(overlay, expected));
    const auto calls = log.snapshot();
    ASSERT_EQ(calls.size(), beforeRestart + 1) << "only the new frame is processed after the restart";
    EXPECT_EQ(calls.back().data, reinterpret_cast<uintptr_t>(frameData(500)));
}

TEST(ArEngine, QueueBeyondItsCapacityRefusesAndLosesNothingQueued) {
    constexpr int kCapacity = qvar::ArEngine::kFrameQueueCapacity;
    auto engine = createEngine(sceneDataset());
    CallbackLog log;
    Gate entered;
    Gate release;
    engine->setResultCallback(holdingFrameZero(log, entered, release));
    engine->start(false);
    OutputCapture quiet;
    // Frame 0 is in the worker's hands; the queue then takes kCapacity more.
    ASSERT_TRUE(engine->pushFrame(frameData(0), 0, 640, 360, artest::record({})));
    // Without this wait frame 0 might still occupy a place in the queue, and the last of the
    // pushes below would be refused.
    ASSERT_TRUE(entered.wait());
    for (int i = 1; i <= kCapacity; ++i) {
        ASSERT_TRUE(engine->pushFrame(frameData(i), 0, 640, 360, artest::record({}))) << "frame " << i;
    }
    // Kept because the next step depends on it: if the queue had room, frameProcess would queue
    // its frame and block behind the held worker.
    const bool refused = !engine->pushFrame(frameData(kCapacity + 1), 0, 640, 360, artest::record({}));
    EXPECT_TRUE(refused) << "a full queue takes no more frames";
    if (refused) {
        Overlay overlay = sentinelOverlay();
        // A full queue makes the waiting call refuse too, leaving the collections alone.
        EXPECT_FALSE(process(*engine, false, overlay)) << "nor waits for a frame it cannot queue";
        EXPECT_TRUE(sameOverlay(overlay, sentinelOverlay()));
    }
    release.open();
    // Frame 0 and the kCapacity queued ones make kCapacity + 1 callbacks, after which the queue is
    // empty.
    ASSERT_TRUE(eventually([&] { return log.snapshot().size() >= static_cast<std::size_t>(kCapacity + 1); }));
    EXPECT_TRUE(engine->pushFrame(frameData(kCapacity + 2), 0, 640, 360, artest::record({})))
        << "the drained queue has room again";
    // Waits for the last frame before stopping, since stop would release it unprocessed if it were
    // still queued.
    ASSERT_TRUE(eventually([&] { return log.snapshot().size() >= static_cast<std::size_t>(kCapacity + 2); }));
    engine->stop();

    const auto calls = log.snapshot();
    // Frames 0 to kCapacity and frame kCapacity + 2; the refused kCapacity + 1 must not appear.
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCapacity + 2));
    for (int i = 0; i <= kCapacity; ++i) {
        ASSERT_EQ(calls[i].data, reinterpret_cast<uintptr_t>(frameData(i))) << "in order, none lost";
    }
    EXPECT_EQ(calls.back().data, reinterpret_cast<uintptr_t>(frameData(kCapacity + 2)));
}

// The host's callback holds the engine only through a weak pointer; the last
// strong reference goes away inside the callback, on the worker.
TEST(ArEngine, ReleasedInsideItsCallbackTheWorkerEndsOnItsOwn) {
    // Captured by the callback, so its lifetime shows when the callback object itself is
    // destroyed, which the worker's end brings about.
    auto sentinel = std::make_shared<int>(0);
    const std::weak_ptr<int> callbackAlive = sentinel;
    std::shared_ptr<qvar::ArEngine> engine = createEngine(sceneDataset());
    const std::weak_ptr<qvar::ArEngine> weak = engine;
    Gate locked;
    Gate dropped;
    std::atomic<int> calls{0};
    // A strong pointer here would make the engine own itself through its callback, and the last
    // reference would not go away.
    engine->setResultCallback([weak, sentinel, &locked, &dropped, &calls](void*&, cv::Mat&, PixelPoints&,
                                                                         PixelPolylines&, PixelPolylines&,
                                                                         PixelPolylines&) {
        ++calls;
        std::shared_ptr<qvar::ArEngine> self = weak.lock();
        if (!self) {
            return;
        }
        // Opens after the lock succeeded: the test drops its own reference only then, so self is
        // sure to be the last one and the destruction happens on the worker.
        locked.open();
        dropped.wait();
        // `self` is now the last reference: the engine is destroyed here.
    });
    // From now on the callback holds the only strong reference, so expiry means the callback is
    // gone.
    sentinel.reset();
    OutputCapture quiet;
    engine->start(false);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(engine->pushFrame(frameData(i), 0, 640, 360, artest::record({})));
    }
    ASSERT_TRUE(locked.wait());
    // Does not destroy the engine, since self in the callback still holds it; opening dropped
    // afterwards lets that last reference go.
    engine.reset();
    dropped.open();
    // The worker ends and releases what it held, the callback last.
    EXPECT_TRUE(eventually([&] { return callbackAlive.expired(); }));
    EXPECT_TRUE(weak.expired());
    // Three frames were pushed; the other two were still queued when the engine went.
    EXPECT_EQ(calls.load(), 1) << "the frames still queued are released unprocessed";
}

TEST(ArEngine, StopInsideTheCallbackEndsTheWorkerAfterIt) {
    auto engine = createEngine(sceneDataset());
    // A plain pointer, because a shared one captured by the callback would keep the engine alive.
    // The test's own reference outlasts the worker.
    qvar::ArEngine* const raw = engine.get();
    std::atomic<int> calls{0};
    // Both flags start at the opposite of the expected value, so a callback that did not run
    // cannot pass.
    std::atomic<bool> stopResult{false};
    std::atomic<bool> pushAfterStop{true};
    engine->setResultCallback([&](void*& data, cv::Mat&, PixelPoints&, PixelPolylines&, PixelPolylines&,
                                  PixelPolylines&) {
        if (data == frameData(0)) {
            // Called on the worker itself, so it cannot wait for the worker to end; it returns and
            // the worker ends after this callback.
            stopResult = raw->stop();
            pushAfterStop = raw->pushFrame(frameData(1), 0, 640, 360, artest::record({}));
        }
        // Counted last, so once the test sees 1 both flags above hold their final values.
        ++calls;
    });
    engine->start(false);
    OutputCapture capture;
    Overlay overlay;
    ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), 640, 360, frameData(0)));
    // frameProcess can return before the callback has finished, so the flags are not read until
    // the count shows it.
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_TRUE(stopResult.load());
    EXPECT_FALSE(pushAfterStop.load()) << "intake ends with the stop";
    EXPECT_FALSE(engine->pushFrame(frameData(2), 0, 640, 360, artest::record({})));
    const auto begin = std::chrono::steady_clock::now();
    // This stop comes from the host and may find the worker still ending; it must neither hang nor
    // fail.
    EXPECT_TRUE(engine->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    // The worker wrote nothing but its progress line: no failure was reported.
    std::vector<std::string> workerLines;
    for (const auto& line : capture.lines()) {
        // Leaves out the host's wait lines, which belong to its own frameProcess.
        if (line.thread != std::this_thread::get_id()) {
            workerLines.push_back(line.text);
        }
    }
    EXPECT_EQ(workerLines, std::vector<std::string>{"notify_one finish!"});

    // The engine starts again as after any stop.
    ASSERT_TRUE(engine->start(false));
    Overlay again;
    ASSERT_TRUE(process(*engine, false, again, artest::record({}), 640, 360, frameData(3)));
    EXPECT_EQ(again.lines.size(), kSceneLines.size());
    EXPECT_TRUE(engine->stop());
    // Read after stop, when the callback of the restarted worker is certain to be over.
    EXPECT_EQ(calls.load(), 2);
}

// A start on the host after a stop from inside the callback waits for the
// ending worker and starts a new one.
TEST(ArEngine, StartAfterAStopInsideTheCallbackStartsANewWorker) {
    auto engine = createEngine(sceneDataset());
    qvar::ArEngine* const raw = engine.get();
    CallbackLog log;
    const qvar::ResultCallback record = log.callback();
    engine->setResultCallback([&](void*& data, cv::Mat& image, PixelPoints& points, PixelPolylines& lines,
                                  PixelPolylines& zonesA, PixelPolylines& zonesB) {
        if (data == frameData(0)) {
            // Stops before recording, so a log with one entry means that the stop has already been
            // made.
            raw->stop();
        }
        record(data, image, points, lines, zonesA, zonesB);
    });
    engine->start(false);
    OutputCapture quiet;
    Overlay overlay;
    ASSERT_TRUE(process(*engine, false, overlay, artest::record({}), 640, 360, frameData(0)));
    // Without this wait, start might run before the stop inside the callback and would then count
    // as a second start of a running engine.
    ASSERT_TRUE(eventually([&] { return log.snapshot().size() == 1; }));
    // The old worker may still be on its way out; start must not take it for a running one, or the
    // next frame would have nobody to process it.
    ASSERT_TRUE(engine->start(false));
    Overlay again = sentinelOverlay();
    ASSERT_TRUE(process(*engine, false, again, artest::record({}), 640, 360, frameData(1)));
    EXPECT_EQ(again.lines.size(), kSceneLines.size());
    ASSERT_TRUE(engine->stop());
    const auto calls = log.snapshot();
    // One callback from each worker, and the second carries the new frame's pointer.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].data, reinterpret_cast<uintptr_t>(frameData(1)));
}

// A stop from inside the callback releases the frames still queued; a host
// waiting in frameProcess for one of them is released with it, its
// collections untouched.
TEST(ArEngine, StopInsideTheCallbackReleasesAHostWaitingForAQueuedFrame) {
    auto engine = createEngine(sceneDataset());
    qvar::ArEngine* const raw = engine.get();
    CallbackLog log;
    Gate entered;
    Gate release;
    // The stop runs after release opens, still inside the callback of frame 0, so the host's frame
    // can be waiting in the queue by then.
    engine->setResultCallback(holdingFrameZero(log, entered, release, [raw] { raw->stop(); }));
    engine->start(false);
    OutputCapture quiet;
    ASSERT_TRUE(engine->pushFrame(frameData(0), 0, 640, 360, artest::record({})));
    ASSERT_TRUE(entered.wait());
    // The host's frame is queued behind frame 0 when the callback stops.
    std::thread opener = openSoon(release);
    Overlay overlay = sentinelOverlay();
    // The result is kept until the opener is joined. True means the frame was queued, although it
    // is released later without being processed.
    const bool accepted = process(*engine, false, overlay, artest::record({}), 640, 360, frameData(1));
    opener.join();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(sameOverlay(overlay, sentinelOverlay())) << "the frame was released unprocessed";
    EXPECT_TRUE(engine->stop());
    const auto calls = log.snapshot();
    // The callback is not called for the released frame.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, reinterpret_cast<uintptr_t>(frameData(0)));
}

}  // namespace
