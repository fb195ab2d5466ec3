// What a host may do on the marker engine's worker thread, from inside its
// MarkerResultCallback: release the last reference to the engine, call stop,
// throw anything. Scenarios that would hang or end the process run in a child
// process with an alarm, so that the test runner survives and reports them.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace qvmarker {
namespace {

using namespace std::chrono_literals;

// A scenario that hangs is ended by this alarm (SIGALRM) in its child.
constexpr unsigned kScenarioAlarmSeconds = 20;

const std::string& settingsPath() {
    static const std::string path = markertest::writeSettingsFile("marker-worker-thread");
    return path;
}

void* tag(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// Threads of this process.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Polls `done` for up to 10 seconds.
template <typename Predicate>
bool eventually(Predicate done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

const MarkerPoints& somePoints() {
    static const MarkerPoints points = {
        markertest::offsetVertex(markertest::straightDown(), 10, 20, 0),
        markertest::offsetVertex(markertest::straightDown(), -30, 5, 0)};
    return points;
}

bool queueInput(MarkerEngine& engine, std::uintptr_t id) {
    return engine.inputData(tag(id), markertest::kFrameWidth, markertest::kFrameHeight,
                            markertest::record(), somePoints(), {}, {});
}

// The host keeps only a weak reference in its callback and drops its own
// pointer while the callback holds the one it locked: the engine is released
// on the worker thread when the callback returns. The worker must end on its
// own, releasing everything it shared with the engine (the callback with its
// captures, the input still queued), with no thread left behind.
[[noreturn]] void releaseOnTheWorkerThread() {
    ::alarm(kScenarioAlarmSeconds);
    markertest::CoutSilencer silence;
    auto engine = createMarkerEngine(settingsPath());
    std::weak_ptr<MarkerEngine> weak = engine;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> tokenWatch = token;
    std::promise<void> inCallback;
    std::promise<void> hostReleased;
    std::shared_future<void> released = hostReleased.get_future().share();
    engine->setResultCallback([weak, token, &inCallback, released](void*& data, PixelPoints&,
                                                                   PixelPolylines&, PixelPolylines&) {
        if (data != tag(1)) {
            return;
        }
        std::shared_ptr<MarkerEngine> self = weak.lock();
        inCallback.set_value();
        released.wait();
        // `self` is the last reference now.
    });
    token.reset();
    // A thread started and ended first: a sanitizer starts its own helper
    // thread with the first thread of the process.
    std::thread([] {}).join();
    const std::size_t threadsBefore = threadCount();
    if (!queueInput(*engine, 1) || !queueInput(*engine, 2) || !engine->start()) {
        std::_Exit(3);
    }
    inCallback.get_future().wait();
    engine.reset();
    hostReleased.set_value();

    if (!eventually([&] { return weak.expired() && tokenWatch.expired(); })) {
        std::_Exit(4);  // the engine or its worker's state was not released
    }
    if (!eventually([&] { return threadCount() == threadsBefore; })) {
        std::_Exit(5);  // the worker thread did not end
    }
    std::exit(0);
}

TEST(MarkerWorkerThread, ReleasingTheLastReferenceInTheCallbackEndsTheWorkerOnItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(releaseOnTheWorkerThread(), ::testing::ExitedWithCode(0), "");
}

// stop called from inside the callback requests the end and returns: the
// worker ends once the callback is done, the input after it stays queued, and
// inputData refuses input until the next start, which computes what was left.
[[noreturn]] void stopFromTheCallback() {
    ::alarm(kScenarioAlarmSeconds);
    markertest::CoutSilencer silence;
    auto engine = createMarkerEngine(settingsPath());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<void*> delivered;
    bool stopReturned = false;
    MarkerEngine* raw = engine.get();
    engine->setResultCallback([&](void*& data, PixelPoints&, PixelPolylines&, PixelPolylines&) {
        bool stopped = false;
        if (data == tag(1)) {
            stopped = raw->stop();
        }
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(data);
        stopReturned = stopReturned || stopped;
        changed.notify_all();
    });
    if (!queueInput(*engine, 1) || !queueInput(*engine, 2) || !engine->start()) {
        std::_Exit(3);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, 10s, [&] { return stopReturned; })) {
            std::_Exit(4);
        }
    }
    if (queueInput(*engine, 3)) {
        std::_Exit(5);  // input accepted after stop
    }
    if (!engine->stop()) {
        std::_Exit(6);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (delivered != std::vector<void*>{tag(1)}) {
            std::_Exit(7);  // the worker went on after stop
        }
    }
    if (!engine->start()) {
        std::_Exit(8);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, 10s, [&] { return delivered.size() == 2; }) ||
            delivered[1] != tag(2)) {
            std::_Exit(9);  // what stop left queued was not computed after start
        }
    }
    engine->stop();
    std::exit(0);
}

TEST(MarkerWorkerThread, StopFromTheCallbackReturnsAndEndsTheWorkerAfterIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopFromTheCallback(), ::testing::ExitedWithCode(0), "");
}

TEST(MarkerWorkerThread, CallbackThrowingSomethingElseThanAnExceptionIsReportedAndTheWorkerGoesOn) {
    auto engine = createMarkerEngine(settingsPath());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<void*> seen;
    engine->setResultCallback([&](void*& data, PixelPoints&, PixelPolylines&, PixelPolylines&) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(data);
            changed.notify_all();
        }
        if (data == tag(1)) {
            throw 42;
        }
    });
    markertest::CoutCapture capture;
    ASSERT_TRUE(queueInput(*engine, 1));
    ASSERT_TRUE(queueInput(*engine, 2));
    ASSERT_TRUE(engine->start());
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return seen.size() == 2; }));
    }
    ASSERT_TRUE(engine->stop());
    const std::string replacement = "\xEF\xBF\xBD\xEF\xBF\xBD";
    const std::vector<std::string> worker = {
        "~~~~~~~~~~~~~~finish geo_infos_cond unlock" + replacement,
        "~~~~~~~~~~~~~~begin compute" + replacement,
        "===================================finish compute" + replacement};
    std::vector<std::string> expected;
    for (std::size_t queued = 1; queued <= 2; ++queued) {
        expected.insert(expected.end(),
                        {"----------------------------begin input data", "~~~~~~~~~~~~~~finish input data",
                         "_input_geo_infos size:" + std::to_string(queued),
                         "~~~~~~~~~~~~~~finish geo_infos_cond notify"});
    }
    expected.insert(expected.end(), worker.begin(), worker.end());
    expected.push_back("unknown exception");
    expected.insert(expected.end(), worker.begin(), worker.end());
    expected.push_back("----------------------------callback successfully" + replacement);
    EXPECT_EQ(capture.lines(), expected);
}

}  // namespace
}  // namespace qvmarker
