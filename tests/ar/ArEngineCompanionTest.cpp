// What a host learns about each frame through the engine's companion: taken
// or refused, and why, on the synchronous path, after an asynchronous wait
// and inside the result callback.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"

namespace {

using artest::OutputCapture;
using artest::RawTelemetry;
using qvar::FrameReport;
using qvar::FrameStatus;
using qvar::PixelPoints;
using qvar::PixelPolylines;

// Frame size handed to the engine with each frame; the bottom right pixel is therefore (639, 359).
// The image pointer is null or a small tag, so the results rest on the telemetry and this size.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// A point with a short line running through it from west to east, so an accepted frame of the
// default telemetry has something to draw. The callback test relies on that frame bringing at
// least the point.
std::string pointDataset() {
    return artest::writeFile("points.geojson",
                             artest::featureCollection({artest::feature("Point", "[8.0, 47.0]"),
                                                        artest::feature("LineString", "[[7.9995, 47.0], [8.0005, 47.0]]")}));
}

// Gives each caller an engine of its own, so no smoothing state or last report carries over
// between tests. The capture ends on return; a test that wants its frames quiet too holds another
// one.
std::shared_ptr<qvar::ArEngine> createEngine() {
    OutputCapture quiet;
    return qvar::create2dArEngine(pointDataset(), artest::settingsFile());
}

// Throws because the ASSERT macros cannot be used in a function that returns a value. The
// reference points into the engine object itself, so the engine must outlive it.
qvar::ArEngineCompanion& companionOf(const std::shared_ptr<qvar::ArEngine>& engine) {
    qvar::ArEngineCompanion* companion = qvar::arEngineCompanion(engine.get());
    if (companion == nullptr) {
        throw std::runtime_error("the library's engine has no companion");
    }
    return *companion;
}

// Output collections filled beforehand with marker values, so a call that writes nothing can be
// told from one that clears them. A single changed collection is enough to make untouched() false:
// cleared points alone no longer equal {(-7, -7)}.
struct Collections {
    PixelPoints points{{-7, -7}};
    PixelPolylines lines{{{1, 2}}};
    PixelPolylines zonesA{{{3, 4}}};
    PixelPolylines zonesB{{{5, 6}}};
    bool untouched() const {
        return points == PixelPoints{{-7, -7}} && lines == PixelPolylines{{{1, 2}}} &&
               zonesA == PixelPolylines{{{3, 4}}} && zonesB == PixelPolylines{{{5, 6}}};
    }
};

// Passes a null image and hands the four collections over in the order the interface expects. The
// default telemetry is a pose the engine accepts, so a refusal with it comes from the engine's
// state and not from the pose.
bool process(qvar::ArEngine& engine, bool synchronous, Collections& out,
             const qvar::TelemetryRecord& telemetry = artest::record({})) {
    return engine.frameProcess(synchronous, nullptr, 0, kWidth, kHeight, telemetry, out.points, out.lines,
                               out.zonesA, out.zonesB);
}

// Opened once; waiters wait until it is, at most ten seconds.
class Gate {
public:
    // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
    // then sleep on.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
        condition_.notify_all();
    }
    // Returns false if the gate is still closed after ten seconds, which lets a test fail instead
    // of hanging. The predicate covers a gate opened before the wait and spurious wake-ups.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    // Never set back to false: once open, later waits return at once.
    bool opened_ = false;
};

// A host's own implementation of the interface; that it derives from the
// companion too does not make it one of the library's engines.
class HostEngine : public qvar::ArEngine, public qvar::ArEngineCompanion {
public:
    // The values returned by these overrides carry no meaning; the test that creates a HostEngine
    // only passes its address to arEngineCompanion().
    bool start(bool) override { return true; }
    bool reserved() override { return false; }
    bool stop() override { return true; }
    void setTargetSnapping(bool) override {}
    bool setTargets(const qvar::TargetBoxes&) override { return false; }
    bool pushFrame(void*, uint64_t, int, int, const qvar::TelemetryRecord&) override { return false; }
    bool frameProcess(bool, void*, uint64_t, int, int, const qvar::TelemetryRecord&, PixelPoints&,
                      PixelPolylines&, PixelPolylines&, PixelPolylines&) override {
        return false;
    }
    void setResultCallback(qvar::ResultCallback) override {}
    bool setZoneWidths(int, int) override { return true; }
    std::vector<qvar::TargetLocation> locateTargets(const qvar::TargetBoxes&, int, int,
                                                    const qvar::TelemetryRecord&) override {
        return {};
    }
    FrameReport lastFrame() const override { return {}; }
    bool computeVisible(int, int, const qvar::TelemetryRecord&, qvar::VisibleOverlay&) override {
        return false;
    }
    std::vector<qvar::TargetLocation> locateTargetsAndPixels(const qvar::TargetBoxes&, const std::vector<cv::Point>&,
                                                             int, int, const qvar::TelemetryRecord&,
                                                             std::vector<qvar::Vertex3>&) override {
        return {};
    }
};

TEST(ArEngineCompanion, OnlyTheLibrarysEnginesHaveOne) {
    EXPECT_EQ(qvar::arEngineCompanion(nullptr), nullptr);
    HostEngine host;
    // A plain dynamic_cast to the companion would succeed here, so the null result shows that the
    // lookup tells the library's own engines from other classes.
    EXPECT_EQ(qvar::arEngineCompanion(&host), nullptr);
    auto engine = createEngine();
    qvar::ArEngineCompanion* companion = qvar::arEngineCompanion(engine.get());
    ASSERT_NE(companion, nullptr);
    // The companion is the engine object seen through its other base, so it has no lifetime of its
    // own.
    EXPECT_EQ(companion, dynamic_cast<qvar::ArEngineCompanion*>(engine.get()));
    // Before the first call the report holds kNoFrame and NaN angles. NaN compares unequal even to
    // itself, hence isnan.
    const FrameReport first = companion->lastFrame();
    EXPECT_EQ(first.status, FrameStatus::kNoFrame);
    EXPECT_TRUE(std::isnan(first.offNadirAngle) && std::isnan(first.roll) && std::isnan(first.gimbalYaw));
}

TEST(ArEngineCompanion, EveryStatusHasItsOwnName) {
    std::set<std::string> names;
    // Relies on the enumerators running from 0 without gaps and on kFailed being the last. A
    // status added behind kFailed would not be visited until this bound is changed.
    for (int value = 0; value <= static_cast<int>(FrameStatus::kFailed); ++value) {
        const std::string name = qvar::frameStatusName(static_cast<FrameStatus>(value));
        EXPECT_NE(name, "unknown") << value;
        names.insert(name);
    }
    // The set drops duplicates, so its size matches the number of statuses only if no two share a
    // name.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(FrameStatus::kFailed) + 1);
    EXPECT_STREQ(qvar::frameStatusName(FrameStatus::kBanked), "banked");
    EXPECT_STREQ(qvar::frameStatusName(static_cast<FrameStatus>(99)), "unknown");
}

// One pose per row: the status and the angles the check compared, the same
// on every path.
struct PoseRow {
    // Becomes part of the test's name, so it must be unique among the rows and contain only
    // letters, digits and underscores.
    const char* name;
    int16_t roll;         // 1e-4 rad
    int16_t gimbalYaw;    // 1e-4 rad
    int16_t gimbalPitch;  // 1e-4 rad
    FrameStatus status;
    // Angle between the viewing direction and straight down. A level aircraft with gimbal pitch
    // -1745 looks 10 degrees below the horizon, which is 80 degrees here; pitch -15708 gives 0.
    double offNadirDeg;   // expected, within 0.05 degrees
};

class ArEngineFrameStatus : public ::testing::TestWithParam<PoseRow> {};

void expectReport(const FrameReport& report, const PoseRow& row, const char* path) {
    EXPECT_EQ(report.status, row.status) << path;
    // The tolerance absorbs the telemetry's steps of 1e-4 rad: -15708 is not exactly -90 degrees.
    EXPECT_NEAR(report.offNadirAngle, row.offNadirDeg, 0.05) << path;
    // The first frame passes the smoothing filters unchanged.
    EXPECT_DOUBLE_EQ(report.roll, row.roll * 1e-4 * 57.29577951308232) << path;
    // The report is in degrees and the raw field in 1e-4 rad, so 524 becomes about 3.0 degrees.
    EXPECT_DOUBLE_EQ(report.gimbalYaw, row.gimbalYaw * 1e-4 * 57.29577951308232) << path;
}

// Each block creates a new engine because the expected angles hold only for an engine's first
// frame; a second frame would already be smoothed.
TEST_P(ArEngineFrameStatus, TellsThePoseChecksVerdictOnEveryPath) {
    const PoseRow& row = GetParam();
    RawTelemetry raw;
    raw.roll = row.roll;
    raw.gimbalYaw = row.gimbalYaw;
    raw.gimbalPitch = row.gimbalPitch;
    const qvar::TelemetryRecord telemetry = artest::record(raw);
    // Refused poses still make frameProcess return true. Only the collections and the report tell
    // them from accepted ones.
    const bool overlaid = row.status == FrameStatus::kAccepted;
    OutputCapture quiet;

    {
        auto engine = createEngine();
        engine->start(true);
        Collections out;
        ASSERT_TRUE(process(*engine, true, out, telemetry)) << "a checked frame is a taken frame";
        EXPECT_EQ(out.untouched(), !overlaid);
        expectReport(companionOf(engine).lastFrame(), row, "synchronous");
        engine->stop();
    }
    {
        auto engine = createEngine();
        qvar::ArEngineCompanion& companion = companionOf(engine);
        // Guards the vector, which the callback fills while the engine runs asynchronously.
        std::mutex mutex;
        std::vector<FrameReport> inCallback;
        engine->setResultCallback([&](void*&, cv::Mat&, PixelPoints&, PixelPolylines&, PixelPolylines&,
                                      PixelPolylines&) {
            std::lock_guard<std::mutex> lock(mutex);
            inCallback.push_back(companion.lastFrame());
        });
        engine->start(false);
        Collections out;
        ASSERT_TRUE(process(*engine, false, out, telemetry));
        EXPECT_EQ(out.untouched(), !overlaid);
        // After an asynchronous wait the calling thread sees the finished frame's verdict, whereas
        // pushFrame leaves it with kQueued.
        expectReport(companion.lastFrame(), row, "asynchronous wait");
        // Stopping comes before the count is read without the lock, and before the mutex and
        // vector captured by the callback go out of scope: the engine is declared first and so is
        // destroyed after them.
        engine->stop();
        // The callback runs exactly once for the frame, also for the rows whose pose is refused.
        ASSERT_EQ(inCallback.size(), 1u);
        expectReport(inCallback[0], row, "inside the callback");
    }
}

// The rows show how the checks combine. A roll of 1745 (10 degrees) is refused as banked with the
// gimbal yawed 524 (3 degrees) but accepted at 1222 (7 degrees), and flipping both signs changes
// nothing. In the last row both roll and view are out of bounds, and kOffNadir is what gets
// reported.
INSTANTIATE_TEST_SUITE_P(
    Poses, ArEngineFrameStatus,
    ::testing::Values(PoseRow{"LevelStraightDown", 0, 0, -15708, FrameStatus::kAccepted, 0.0},
                      PoseRow{"RolledWithGimbalAhead", 1745, 524, -15708, FrameStatus::kBanked, 10.0},
                      PoseRow{"RolledLeftWithGimbalAhead", -1745, -524, -15708, FrameStatus::kBanked, 10.0},
                      PoseRow{"RolledWithGimbalTurnedAside", 1745, 1222, -15708, FrameStatus::kAccepted, 10.0},
                      PoseRow{"OffNadirJustBeyondLimit", 0, 0, -1745, FrameStatus::kOffNadir, 80.0},
                      PoseRow{"LookingAtTheHorizon", 0, 0, 0, FrameStatus::kOffNadir, 90.0},
                      PoseRow{"RolledAndLookingAtTheHorizon", 1745, 0, 0, FrameStatus::kOffNadir, 90.0}),
    [](const ::testing::TestParamInfo<PoseRow>& info) { return std::string(info.param.name); });

TEST(ArEngineFrameStatus, RefusedCallsSayWhy) {
    auto engine = createEngine();
    qvar::ArEngineCompanion& companion = companionOf(engine);
    OutputCapture quiet;
    const qvar::TelemetryRecord telemetry = artest::record({});
    // The engine call is an argument, so it has finished before the body runs and lastFrame()
    // describes exactly that call. The angles must be NaN for a queued frame too, since its pose
    // has not been checked when pushFrame returns.
    const auto statusAfter = [&](bool accepted, bool expectedAccepted) {
        EXPECT_EQ(accepted, expectedAccepted);
        const FrameReport report = companion.lastFrame();
        EXPECT_TRUE(std::isnan(report.offNadirAngle)) << "a refused frame never reaches the pose check";
        return report.status;
    };
    Collections out;
    EXPECT_EQ(statusAfter(process(*engine, true, out), false), FrameStatus::kNotStarted);
    EXPECT_EQ(statusAfter(engine->pushFrame(nullptr, 0, kWidth, kHeight, telemetry), false),
              FrameStatus::kNotStarted);

    // Started synchronously, the engine refuses both the asynchronous wait and pushFrame; the same
    // engine is then stopped and started in the other mode.
    engine->start(true);
    EXPECT_EQ(statusAfter(process(*engine, false, out), false), FrameStatus::kWrongMode);
    EXPECT_EQ(statusAfter(engine->pushFrame(nullptr, 0, kWidth, kHeight, telemetry), false),
              FrameStatus::kWrongMode);
    engine->stop();

    engine->start(false);
    EXPECT_EQ(statusAfter(process(*engine, true, out), false), FrameStatus::kWrongMode);
    // The one call in this test that is taken. It shows that kWrongMode above came from the mode
    // and not from the arguments.
    EXPECT_EQ(statusAfter(engine->pushFrame(nullptr, 0, kWidth, kHeight, telemetry), true), FrameStatus::kQueued);
    engine->stop();
    // A stopped engine answers like one that was never started, not with kWrongMode.
    EXPECT_EQ(statusAfter(process(*engine, false, out), false), FrameStatus::kNotStarted);
    EXPECT_EQ(statusAfter(engine->pushFrame(nullptr, 0, kWidth, kHeight, telemetry), false),
              FrameStatus::kNotStarted);
    // The same collections went through each refused frameProcess call, so one check at the end
    // covers them all.
    EXPECT_TRUE(out.untouched());
}

// The worker is held in the first frame's callback while the queue fills.
TEST(ArEngineFrameStatus, FullQueueIsTold) {
    auto engine = createEngine();
    qvar::ArEngineCompanion& companion = companionOf(engine);
    Gate entered;
    Gate release;
    // Read and written only inside the callback, so it needs no lock.
    bool first = true;
    engine->setResultCallback([&](void*&, cv::Mat&, PixelPoints&, PixelPolylines&, PixelPolylines&,
                                  PixelPolylines&) {
        // Only the first frame blocks; the queued ones pass straight through once the worker is
        // released.
        if (first) {
            first = false;
            entered.open();
            release.wait();
        }
    });
    engine->start(false);
    OutputCapture quiet;
    const qvar::TelemetryRecord telemetry = artest::record({});
    ASSERT_TRUE(engine->pushFrame(nullptr, 0, kWidth, kHeight, telemetry));
    // Waits until the worker has taken the first frame off the queue. Otherwise that frame could
    // still hold a place and the last push of the loop below would be refused.
    ASSERT_TRUE(entered.wait());
    for (int i = 0; i < qvar::ArEngine::kFrameQueueCapacity; ++i) {
        ASSERT_TRUE(engine->pushFrame(nullptr, 0, kWidth, kHeight, telemetry));
    }
    // With one frame in the callback and kFrameQueueCapacity waiting, the next is refused at once
    // rather than blocking the host. The asynchronous frameProcess below behaves alike.
    EXPECT_FALSE(engine->pushFrame(nullptr, 0, kWidth, kHeight, telemetry));
    EXPECT_EQ(companion.lastFrame().status, FrameStatus::kQueueFull);
    Collections out;
    EXPECT_FALSE(process(*engine, false, out));
    EXPECT_EQ(companion.lastFrame().status, FrameStatus::kQueueFull);
    // Has to come before stop(), because the worker is still sitting in the first frame's
    // callback.
    release.open();
    engine->stop();
}

// Inside the callback the companion tells the callback's own frame, while
// the host's thread sees its own last call.
TEST(ArEngineFrameStatus, InsideTheCallbackItIsTheReportedFrame) {
    auto engine = createEngine();
    qvar::ArEngineCompanion& companion = companionOf(engine);
    std::mutex mutex;
    std::vector<std::pair<uintptr_t, FrameStatus>> seen;
    Gate done;
    engine->setResultCallback([&](void*& data, cv::Mat&, PixelPoints& points, PixelPolylines&, PixelPolylines&,
                                  PixelPolylines&) {
        std::lock_guard<std::mutex> lock(mutex);
        // The data pointer serves only as a number that identifies the frame; it is never
        // dereferenced here.
        seen.emplace_back(reinterpret_cast<uintptr_t>(data), companion.lastFrame().status);
        // An accepted frame brings its point; a refused one brings nothing.
        EXPECT_EQ(points.empty(), companion.lastFrame().status != FrameStatus::kAccepted);
        if (seen.size() == 3) {
            done.open();
        }
    });
    engine->start(false);
    OutputCapture quiet;
    RawTelemetry banked;
    // A roll of 10 degrees with the gimbal yaw left at its default is reported as banked.
    banked.roll = 1745;
    RawTelemetry horizon;
    horizon.gimbalPitch = 0;
    // The accepted frame stands between two refused ones with different reasons, so a report left
    // over from a neighbouring frame would show.
    const qvar::TelemetryRecord records[] = {artest::record(banked), artest::record({}), artest::record(horizon)};
    // Tags start at 1, so no frame carries a null pointer.
    for (uintptr_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(engine->pushFrame(reinterpret_cast<void*>(i + 1), 0, kWidth, kHeight, records[i]));
    }
    // Holds however far the worker has got, because this thread's last call was a push.
    EXPECT_EQ(companion.lastFrame().status, FrameStatus::kQueued);
    ASSERT_TRUE(done.wait());
    engine->stop();
    EXPECT_EQ(companion.lastFrame().status, FrameStatus::kQueued) << "the worker's frames leave the host's alone";
    const std::vector<std::pair<uintptr_t, FrameStatus>> expected = {
        {1, FrameStatus::kBanked}, {2, FrameStatus::kAccepted}, {3, FrameStatus::kOffNadir}};
    // Compares the order as well: callbacks arrive in the order the frames were pushed.
    EXPECT_EQ(seen, expected);
}

// Pixels located beside the boxes get the positions that zero-size boxes at
// them get in the same locateTargets call, frame after frame of a turning
// and climbing flight (the smoothing advances once per call either way), and
// the boxes keep their positions and zones.
TEST(ArEngineCompanion, PixelsLocatedBesideTheBoxesLieWhereZeroSizeBoxesDo) {
    // Two engines are needed because each locate call advances the smoothing. On a single engine
    // the second call of a frame would start from a different state than the first.
    auto boxesOnly = createEngine();
    auto withPixels = createEngine();
    for (const auto& engine : {boxesOnly, withPixels}) {
        engine->setZoneWidths(12, 60);
    }
    // One box near the centre, one in the top left corner and one reaching past the right and
    // bottom edges (620 + 30 = 650, 340 + 30 = 370).
    const qvar::TargetBoxes boxes = {cv::Rect(300, 160, 40, 30), cv::Rect(0, 0, 10, 10), cv::Rect(620, 340, 30, 30)};
    // Inside the frame, on its corners, beyond it and far beyond it (above
    // the horizon, where no ray meets the ground).
    const std::vector<cv::Point> pixels = {{320, 180}, {0, 0}, {kWidth - 1, kHeight - 1}, {-200, 500},
                                           {320, -100000}};
    // Boxes come first and pixels after them, so the reference for pixel k is at index
    // boxes.size() + k, for example 3 for the first pixel.
    qvar::TargetBoxes together = boxes;
    for (const cv::Point& p : pixels) together.emplace_back(p.x, p.y, 0, 0);
    std::size_t zonesFound = 0;
    std::size_t noGround = 0;
    for (int frame = 0; frame < 12; ++frame) {
        RawTelemetry raw;
        // The largest value, 11 * 2500 = 27500, still fits in int16_t; more frames or a larger
        // step could overflow it.
        raw.yaw = static_cast<int16_t>(frame * 2500);
        raw.altitude = 23000 + frame * 700;
        // Tilts from straight down to -12408, about 71 degrees below the horizontal, over the
        // twelve frames.
        raw.gimbalPitch = static_cast<int16_t>(-15708 + frame * 300);
        const qvar::TelemetryRecord telemetry = artest::record(raw);
        OutputCapture quiet;
        const std::vector<qvar::TargetLocation> expected =
            boxesOnly->locateTargets(together, kWidth, kHeight, telemetry);
        // Starts with a stray vertex, so the size check below fails if the call appends to the
        // vector instead of replacing its contents.
        std::vector<qvar::Vertex3> positions = {{1.0, 2.0, 3.0}};
        const std::vector<qvar::TargetLocation> located = companionOf(withPixels).locateTargetsAndPixels(
            boxes, pixels, kWidth, kHeight, telemetry, positions);
        ASSERT_EQ(located.size(), boxes.size());
        ASSERT_EQ(positions.size(), pixels.size());
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            // Compares bytes, which demands identical results and also lets a NaN position match
            // the same NaN; == would reject it.
            EXPECT_EQ(std::memcmp(&located[k].position, &expected[k].position, sizeof(qvar::Vertex3)), 0)
                << "frame " << frame << ", box " << k;
            EXPECT_EQ(located[k].zone, expected[k].zone) << "frame " << frame << ", box " << k;
            zonesFound += expected[k].zone != 0 ? 1 : 0;
        }
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            const qvar::Vertex3& want = expected[boxes.size() + k].position;
            EXPECT_EQ(std::memcmp(&positions[k], &want, sizeof(qvar::Vertex3)), 0)
                << "frame " << frame << ", pixel " << k;
            // A pixel whose ray misses the ground gets a NaN position, which is how such cases are
            // counted.
            noGround += std::isnan(want.x) ? 1 : 0;
        }
    }
    // The comparison covers boxes in a zone and pixels without ground.
    EXPECT_GT(zonesFound, 0u);
    EXPECT_GT(noGround, 0u);
}

}  // namespace
