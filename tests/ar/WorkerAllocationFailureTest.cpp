// The 2D AR engine's worker running out of memory while it processes a frame:
// each allocation the worker makes for one frame (the overlay, snapping, the
// copies for the callback, the callback itself, its progress lines) is made
// to fail in turn. The worker reports the failure as one line, the waiting
// host is released, and the next frame is processed as usual. Its own
// executable: it replaces the global allocation functions.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "qv_ar_engine/ArEngine.h"

namespace {

// While armed, the countdown-th allocation made on a thread other than the
// arming one throws std::bad_alloc; then the failure disarms itself.
std::atomic<bool> failureArmed{false};
std::atomic<long> failureCountdown{0};
std::atomic<std::thread::id> armingThread{};

void* allocate(std::size_t size) {
    if (failureArmed.load() && std::this_thread::get_id() != armingThread.load() &&
        failureCountdown.fetch_sub(1) == 1) {
        failureArmed.store(false);
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Makes the n-th allocation of another thread fail (n counts from 1).
void armFailure(long n) {
    armingThread.store(std::this_thread::get_id());
    failureCountdown.store(n);
    failureArmed.store(true);
}

// Disarms; returns whether the failure happened.
bool disarmFailure() { return !failureArmed.exchange(false); }

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using qvar::PixelPoints;
using qvar::PixelPolylines;

// Keeps standard output in a fixed buffer: writing allocates nothing, so an
// armed failure never lands in the capture itself.
class FixedCapture : private std::streambuf {
public:
    FixedCapture() : previous_(std::cout.rdbuf(this)) {}
    ~FixedCapture() override { std::cout.rdbuf(previous_); }
    FixedCapture(const FixedCapture&) = delete;
    FixedCapture& operator=(const FixedCapture&) = delete;

    // How many complete lines equal `text`.
    int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int found = 0;
        std::size_t begin = 0;
        for (std::size_t k = 0; k < size_; ++k) {
            if (buffer_[k] == '\n') {
                found += std::string(buffer_ + begin, k - begin) == text ? 1 : 0;
                begin = k + 1;
            }
        }
        return found;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        size_ = 0;
    }

private:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t room = sizeof buffer_ - size_;
        const std::size_t taken = std::min(room, static_cast<std::size_t>(n));
        std::memcpy(buffer_ + size_, s, taken);
        size_ += taken;
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }

    std::streambuf* previous_;
    std::mutex mutex_;  // guards buffer_ and size_
    char buffer_[1 << 20];
    std::size_t size_ = 0;
};

struct Overlay {
    PixelPoints points;
    PixelPolylines lines;
    PixelPolylines zonesA;
    PixelPolylines zonesB;

    bool operator==(const Overlay& other) const {
        return points == other.points && lines == other.lines && zonesA == other.zonesA &&
               zonesB == other.zonesB;
    }
};

Overlay sentinel() {
    Overlay overlay;
    overlay.points = {{-7, -7}};
    overlay.lines = PixelPolylines(3, {{1, 2}});
    return overlay;
}

bool process(qvar::ArEngine& engine, bool synchronous, Overlay& overlay) {
    return engine.frameProcess(synchronous, nullptr, 0, 640, 360, artest::record({}), overlay.points,
                               overlay.lines, overlay.zonesA, overlay.zonesB);
}

// A point, a line and its zones, with a target over the line so that
// snapping runs too.
std::shared_ptr<qvar::ArEngine> createEngine() {
    using artest::feature;
    const std::string dataset = artest::writeFile(
        "failure.geojson",
        artest::featureCollection({feature("Point", "[8.0001, 47.0001]"),
                                   feature("LineString", "[[7.9996, 47.0], [8.0, 47.0], [8.0004, 47.0]]")}));
    auto engine = qvar::create2dArEngine(dataset, artest::settingsFile());
    engine->setZoneWidths(5, 10);
    engine->setTargetSnapping(true);
    engine->setTargets({cv::Rect(310, 170, 20, 20)});
    return engine;
}

TEST(WorkerAllocationFailure, EachFailingAllocationOfAFrameIsReportedAndTheWorkerGoesOn) {
    FixedCapture capture;
    Overlay expected;
    {
        auto reference = createEngine();
        reference->start(true);
        ASSERT_TRUE(process(*reference, true, expected));
        ASSERT_EQ(expected.lines.size(), 1u);
        ASSERT_FALSE(expected.zonesA.empty());
    }

    // A fresh engine fails in its first frame (the result storage is new), a
    // used one in a later frame; each allocation of the frame in turn, until
    // the frame makes fewer allocations than the count.
    int failures = 0;
    int withoutOverlay = 0;
    for (const bool fresh : {true, false}) {
        std::atomic<int> callbacks{0};
        const auto started = [&callbacks] {
            auto engine = createEngine();
            engine->setResultCallback([&callbacks](void*&, cv::Mat&, PixelPoints& points, PixelPolylines&,
                                                   PixelPolylines&, PixelPolylines&) {
                std::vector<cv::Point> copy(points.begin(), points.end());
                ++callbacks;
            });
            engine->start(false);
            return engine;
        };
        std::shared_ptr<qvar::ArEngine> engine = started();
        Overlay warmUp;
        ASSERT_TRUE(process(*engine, false, warmUp));
        bool failed = true;
        for (long n = 1; failed && n < 1000; ++n) {
            SCOPED_TRACE(testing::Message() << (fresh ? "first" : "later") << " frame, allocation " << n);
            if (fresh) {
                engine = started();
            }
            capture.clear();
            Overlay overlay = sentinel();
            armFailure(n);
            const bool accepted = process(*engine, false, overlay);
            failed = disarmFailure();
            ASSERT_TRUE(accepted);
            EXPECT_TRUE(overlay == expected || overlay == sentinel()) << "whole or untouched";
            withoutOverlay += overlay == sentinel() ? 1 : 0;
            failures += failed && capture.count("std::bad_alloc") == 1 ? 1 : 0;
            Overlay next = sentinel();
            ASSERT_TRUE(process(*engine, false, next));
            EXPECT_TRUE(next == expected) << "the next frame is processed as usual";
        }
        engine->stop();
        EXPECT_GT(callbacks.load(), 0);
    }
    EXPECT_GT(failures, 10) << "failures were reported as one line each";
    EXPECT_GT(withoutOverlay, 0) << "a frame whose overlay failed counts as without one";
}

}  // namespace
