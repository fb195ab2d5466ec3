// The library's diagnostic lines and the host's sink: with a sink every line
// goes to it and std::cout is neither written nor reconfigured; without one
// the lines go to std::cout as before.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/Diagnostics.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Util/DiagnosticLine.h"

namespace {

using artest::OutputCapture;
using qvar::PixelPoints;
using qvar::PixelPolylines;

// Collects the lines a sink receives; installs itself while it lives.
class SinkLines {
public:
    SinkLines() {
        // The sink keeps a pointer to this object, so copying is deleted. Each line is stored as a
        // string of its own, because a string_view does not own its characters.
        qvar::setDiagnosticSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Detaches the sink before mutex_ and lines_ are destroyed. It installs none in its place, so
    // an earlier sink does not come back.
    ~SinkLines() { qvar::setDiagnosticSink(nullptr); }
    SinkLines(const SinkLines&) = delete;
    SinkLines& operator=(const SinkLines&) = delete;

    // Returns a copy, so a test can go through the lines while other threads still add to them.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;  // guards lines_
    std::vector<std::string> lines_;
};

// The three-point line gives the snapping tests something to draw and a first point to aim at.
std::string lineDataset() {
    return artest::writeFile(
        "line.geojson",
        artest::featureCollection({artest::feature("LineString", "[[8.0, 47.0], [8.0004, 47.0], [8.0008, 47.0]]"),
                                   artest::feature("Point", "[8.0, 47.0]")}));
}

// What one frame writes when it is processed in the calling thread, in order. The tests use it
// both for the exact text and for the number of lines.
const std::vector<std::string> kSynchronousFrameLines = {
    "frameProcess:frameStream:begin!", "frameProcess:frameStream:finish:1", "frameProcess:calculating:begin!",
    "frameProcess:calculating:finish!", "frameProcess:calculating:return!"};

bool processFrame(qvar::ArEngine& engine, PixelPolylines& lines) {
    PixelPoints points;
    PixelPolylines zonesA, zonesB;
    return engine.frameProcess(true, nullptr, 0, 1920, 1080, artest::record({}), points, lines, zonesA, zonesB);
}

TEST(DiagnosticSink, TakesEveryLineAndStandardOutputGetsNone) {
    OutputCapture standardOutput;
    // Declared outside the inner block so that the same engine outlives the sink and can process
    // another frame without it.
    std::shared_ptr<qvar::ArEngine> engine;
    {
        SinkLines sink;
        engine = qvar::create2dArEngine(lineDataset(), artest::settingsFile());
        engine->start(true);
        PixelPolylines lines;
        ASSERT_TRUE(processFrame(*engine, lines));
        // The version line comes once, ahead of the first frame; the second frame below is
        // expected to write the five frame lines alone.
        std::vector<std::string> expected = {std::string("version:") + GDALVersionInfo("RELEASE_NAME")};
        expected.insert(expected.end(), kSynchronousFrameLines.begin(), kSynchronousFrameLines.end());
        EXPECT_EQ(sink.lines(), expected);
        EXPECT_TRUE(standardOutput.texts().empty());
    }
    // Without the sink the same lines go to standard output again.
    PixelPolylines lines;
    ASSERT_TRUE(processFrame(*engine, lines));
    EXPECT_EQ(standardOutput.texts(), kSynchronousFrameLines);
}

TEST(DiagnosticSink, SnappingLeavesTheHostsStreamAsItWas) {
    // The host's own std::cout, captured in a string, with its default format.
    std::ostringstream host;
    // Redirects the process-wide stream, so the buffer and the format must be put back before
    // `host` is destroyed.
    std::streambuf* const previous = std::cout.rdbuf(host.rdbuf());
    const std::ios::fmtflags flags = std::cout.flags();
    const std::streamsize precision = std::cout.precision();
    std::vector<std::string> groundPointLines;
    {
        SinkLines sink;
        auto engine = qvar::create2dArEngine(lineDataset(), artest::settingsFile());
        engine->start(true);
        PixelPolylines lines;
        ASSERT_TRUE(processFrame(*engine, lines));
        ASSERT_FALSE(lines.empty());
        ASSERT_FALSE(lines[0].empty());
        engine->setTargetSnapping(true);
        // The target is a 10 by 10 box centred on the line's first point, so that it has a line to
        // snap to: a point at (100, 200) gives a box starting at (95, 195).
        const cv::Point below = lines[0][0];
        ASSERT_TRUE(engine->setTargets({cv::Rect(below.x - 5, below.y - 5, 10, 10)}));
        // Drops the lines of the first frame, so that the search below sees only the one with a
        // target.
        sink.clear();
        ASSERT_TRUE(processFrame(*engine, lines));
        for (const std::string& line : sink.lines()) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            if (line.rfind("gp:", 0) == 0) {
                groundPointLines.push_back(line);
            }
        }
        engine->stop();
    }
    // Shows the format in effect: 1.5 prints as "1.5" by default, but with 16 zero-padded decimals
    // if the stream had been left in fixed notation.
    std::cout << 1.5 << '\n';
    // Compared before the format is restored below, since afterwards the check would always hold.
    const bool untouched = std::cout.flags() == flags && std::cout.precision() == precision;
    std::cout.rdbuf(previous);
    std::cout.flags(flags);
    std::cout.precision(precision);

    ASSERT_EQ(groundPointLines.size(), 1u) << "the snapped target's ground point reached the sink";
    // Fixed notation with 16 decimals, as on standard output.
    const std::string& line = groundPointLines[0];
    ASSERT_NE(line.find('.'), std::string::npos) << line;
    // Counts the characters after the point. For "gp:3." followed by 16 digits the size is 21 and
    // the point is at 4, so 21 - 4 - 1 = 16.
    EXPECT_EQ(line.size() - line.find('.') - 1, 16u) << line;
    EXPECT_TRUE(untouched) << "the library changed std::cout's format";
    EXPECT_EQ(host.str(), "1.5\n") << "nothing but the host's own output, in its own format";
}

TEST(DiagnosticSink, WithoutASinkSnappingStillSwitchesStandardOutputToFixed) {
    OutputCapture standardOutput;  // restores the format afterwards
    auto engine = qvar::create2dArEngine(lineDataset(), artest::settingsFile());
    engine->start(true);
    PixelPolylines lines;
    ASSERT_TRUE(processFrame(*engine, lines));
    engine->setTargetSnapping(true);
    const cv::Point below = lines[0][0];
    ASSERT_TRUE(engine->setTargets({cv::Rect(below.x - 5, below.y - 5, 10, 10)}));
    ASSERT_TRUE(processFrame(*engine, lines));
    // The counterpart of the test above: with no sink, the library formats through std::cout
    // itself and its settings stay changed after the frame.
    EXPECT_TRUE(std::cout.flags() & std::ios::fixed);
    EXPECT_EQ(std::cout.precision(), 16);
}

TEST(DiagnosticSink, AThrowingSinkLosesOnlyItsLines) {
    OutputCapture standardOutput;
    auto engine = qvar::create2dArEngine(lineDataset(), artest::settingsFile());
    engine->start(true);
    // Forgets what creation and start wrote, so the final check covers only the time with the
    // throwing sink.
    standardOutput.clear();
    int calls = 0;
    qvar::setDiagnosticSink([&calls](std::string_view) {
        ++calls;
        throw std::runtime_error("sink failure");
    });
    PixelPolylines lines;
    bool accepted = false;
    EXPECT_NO_THROW(accepted = processFrame(*engine, lines));
    qvar::setDiagnosticSink(nullptr);
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(lines.empty());
    // Five calls for five lines: a throw neither removes the sink nor keeps later lines from
    // reaching it. The lost lines are not sent to standard output instead.
    EXPECT_EQ(calls, static_cast<int>(kSynchronousFrameLines.size()));
    EXPECT_TRUE(standardOutput.texts().empty());
}

TEST(DiagnosticSink, MarkerEngineLinesReachItFromEveryThread) {
    OutputCapture standardOutput;
    // Declared before the engine and so destroyed after it: lines written while the engine is torn
    // down still have somewhere to go.
    SinkLines sink;
    auto engine = qvmarker::createMarkerEngine(artest::settingsFile());
    const qvmarker::MarkerPoints points = {{8.0, 47.0, 0.0}};
    PixelPoints outPoints;
    PixelPolylines outA, outB;
    ASSERT_TRUE(engine->computeMarkers(nullptr, 1920, 1080, artest::record({}), points, {}, {}, outPoints, outA,
                                       outB));
    std::mutex mutex;
    std::condition_variable called;
    bool done = false;
    engine->setResultCallback([&](void*&, PixelPoints&, PixelPolylines&, PixelPolylines&) {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        called.notify_all();
    });
    engine->start();
    ASSERT_TRUE(engine->inputData(nullptr, 1920, 1080, artest::record({}), points, {}, {}));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a callback that came before this wait began; a bare wait would miss
        // that notification.
        ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }
    engine->stop();
    const std::vector<std::string> lines = sink.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "i:0"), lines.end()) << "the synchronous part's line";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "----------------------------begin input data"), lines.end());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("~~~~~~~~~~~~~~begin compute", 0) == 0; }))
        << "the worker's lines";
    EXPECT_TRUE(standardOutput.texts().empty());
}

TEST(DiagnosticSink, ReplacedWhileInUseTheOldSinkFinishesItsLine) {
    // The sink replaces itself from inside its own call: the call in hand
    // completes with the sink it started with.
    std::vector<std::string> first;
    std::vector<std::string> second;
    qvar::setDiagnosticSink([&first, &second](std::string_view line) {
        first.emplace_back(line);
        // Replaces the sink while it is running. The push of "after" still uses the captured
        // reference to `first`, so the running function has to stay alive until it returns.
        qvar::setDiagnosticSink([&second](std::string_view next) { second.emplace_back(next); });
        first.emplace_back("after");
    });
    // "one" goes to the first sink, which adds "after" and installs the second; "two" then reaches
    // only the second.
    toolkit::writeDiagnosticLine("one");
    toolkit::writeDiagnosticLine("two");
    qvar::setDiagnosticSink(nullptr);
    EXPECT_EQ(first, (std::vector<std::string>{"one", "after"}));
    EXPECT_EQ(second, (std::vector<std::string>{"two"}));
    EXPECT_FALSE(toolkit::diagnosticSinkInstalled());
}

}  // namespace
