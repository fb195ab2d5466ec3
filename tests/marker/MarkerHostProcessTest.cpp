// computeMarkers in hosts whose process does more than call it: the process
// exits while host threads compute, forks without exec and computes in the
// child, or takes signals whose handlers were installed without SA_RESTART.
// Each case runs in a process of its own (the pool is process-wide).

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Util/SignalTimer.h"

namespace qvmarker {
namespace {

using namespace std::chrono_literals;

const std::string& settingsPath() {
    static const std::string path = markertest::writeSettingsFile("marker-host-process");
    return path;
}

// Markers of a split computation: 40 points and 12 + 6 polylines around the
// straight-down camera of the default telemetry (four parts).
struct Markers {
    MarkerPoints points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
};

Markers someMarkers() {
    const qvar::GeoInfo geo = markertest::straightDown();
    Markers m;
    for (int i = 0; i < 40; ++i) {
        m.points.push_back(markertest::offsetVertex(geo, 3.0 * i - 60.0, 80.0 - 4.0 * i, i % 5));
    }
    for (int i = 0; i < 12; ++i) {
        m.linesA.push_back({markertest::offsetVertex(geo, i, -i, 0), markertest::offsetVertex(geo, -2 * i, 3 * i, 0),
                            markertest::offsetVertex(geo, 7, i, 0)});
    }
    for (int i = 0; i < 6; ++i) {
        m.linesB.push_back({markertest::offsetVertex(geo, -i, 2 * i, 1), markertest::offsetVertex(geo, 4 * i, 1, 0)});
    }
    return m;
}

struct Result {
    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
    bool operator==(const Result& other) const {
        return points == other.points && linesA == other.linesA && linesB == other.linesB;
    }
};

Result compute(MarkerEngine& engine, const Markers& m) {
    Result r;
    engine.computeMarkers(nullptr, markertest::kFrameWidth, markertest::kFrameHeight, markertest::record(),
                          m.points, m.linesA, m.linesB, r.points, r.linesA, r.linesB);
    return r;
}

// Host threads compute in a loop while the main thread ends the process: the
// pool's pollers stop at exit, and nothing that a running call still reads
// is freed under it.
[[noreturn]] void exitWhileComputing(int hostThreads) {
    ::alarm(20);
    static markertest::CoutSilencer silence;
    static std::atomic<int> calls{0};
    const Markers m = someMarkers();
    for (int t = 0; t < hostThreads; ++t) {
        // Released only by the end of the process.
        auto* engine = new std::shared_ptr<MarkerEngine>(createMarkerEngine(settingsPath()));
        std::thread([engine, m] {
            for (;;) {
                compute(**engine, m);
                ++calls;
            }
        }).detach();
    }
    while (calls.load() < 20 * hostThreads) {
        std::this_thread::sleep_for(1ms);
    }
    std::exit(0);
}

class MarkerExitWhileComputing : public ::testing::TestWithParam<int> {};

TEST_P(MarkerExitWhileComputing, ProcessEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 3; ++run) {
        EXPECT_EXIT(exitWhileComputing(GetParam()), ::testing::ExitedWithCode(0), "") << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(HostThreads, MarkerExitWhileComputing, ::testing::Values(1, 4));

TEST(MarkerForkedChild, ComputesInlineAndGetsThePixelsOfTheParent) {
    auto engine = createMarkerEngine(settingsPath());
    const Markers m = someMarkers();
    markertest::CoutSilencer silence;
    const Result parent = compute(*engine, m);  // the pool runs now
    ASSERT_EQ(parent.points.size(), m.points.size());

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // A child without poller threads: every call must finish on its own.
        ::alarm(20);
        int status = 0;
        for (int call = 0; call < 3 && status == 0; ++call) {
            if (!(compute(*engine, m) == parent)) {
                status = 3;
            }
        }
        std::_Exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The parent's pool is untouched by the child.
    EXPECT_EQ(compute(*engine, m), parent);
}

TEST(MarkerUnderSignals, PoolBuildAndCallsSurviveSignalsEvery50Microseconds) {
    constexpr int kCalls = 200;
    auto engine = createMarkerEngine(settingsPath());
    const Markers m = someMarkers();
    markertest::CoutSilencer silence;
    std::vector<Result> results;
    {
        toolkit::testing::SignalTimer timer(50);
        for (int call = 0; call < kCalls; ++call) {
            // The first call builds the pool under the signals.
            Result r;
            ASSERT_NO_THROW(r = compute(*engine, m)) << "call " << call;
            results.push_back(r);
        }
    }
    EXPECT_GT(toolkit::testing::SignalTimer::delivered(), 0);
    // The same calls without signals, through filters with the same history.
    auto quiet = createMarkerEngine(settingsPath());
    for (int call = 0; call < kCalls; ++call) {
        ASSERT_EQ(compute(*quiet, m), results[static_cast<std::size_t>(call)]) << "call " << call;
    }
}

}  // namespace
}  // namespace qvmarker
