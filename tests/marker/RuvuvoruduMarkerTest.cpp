/*
 * Drives marker engines made by createMarkerEngine through their synchronous call, computeMarkers,
 * and their queued path, where inputData feeds a worker that reports through a callback. Expected
 * pixels mostly come from a Reference that runs the same telemetry and markers through a
 * calculator on the calling thread. Engine and Reference each carry telemetry filters that advance
 * with the calls, so a test that compares them has to feed both the same accepted records in the
 * same order. Some tests also compare the console text exactly, which makes the engine's progress
 * lines part of the tested behaviour. The dispatch threshold is a static setting shared by the
 * engines of the process, so tests that change it put it back at the end.
 */
#include "marker/RuvuvoruduMarker.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marker/MarkerCalculator.h"
#include "marker/MarkerTestSupport.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Poller/EventPollerPool.h"

namespace qvmarker {
namespace {

using markertest::kFrameHeight;
using markertest::kFrameWidth;
using namespace std::chrono_literals;

// Ends the worker's progress lines in workerLines. The lines that inputData prints do not carry
// it.
const std::string kReplacement = "\xEF\xBF\xBD\xEF\xBF\xBD";

// The function-local static writes the settings file on the first call and hands out the same path
// afterwards. The returned reference stays valid because the string lives until the process ends.
const std::string& settingsPath() {
    static const std::string path = markertest::writeSettingsFile("marker-engine");
    return path;
}

// Turns a small number into the opaque host pointer that travels with an input. The tests compare
// such pointers but do not dereference them.
void* tag(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// The pixels that a single-threaded computeAll gives for the same sequence of
// telemetry records, through filters of its own that advance in step with an
// engine's.
class Reference {
public:
    Reference() : calculator(settingsPath()), filters(qvar::makeTelemetryFilters()) {}

    // toGeoInfo advances the filters, so call this exactly once for each record that the engine
    // accepted and in the engine's order. A skipped or extra call can leave the two filter states
    // different for later comparisons.
    void compute(const qvar::TelemetryRecord& telemetry, const MarkerPoints& points,
                 const MarkerPolylines& linesA, const MarkerPolylines& linesB) {
        calculator.computeAll(qvar::toGeoInfo(telemetry, filters), kFrameWidth, kFrameHeight, points,
                              linesA, linesB);
    }
    // The accessors return references into the calculator, so they show the last compute(). A
    // caller that wants to keep a result past the next compute() has to copy it, as the Delivery
    // entries of the full-queue test do.
    const PixelPoints& points() const { return calculator.pointPixels(); }
    const PixelPolylines& linesA() const { return calculator.linePixelsA(); }
    const PixelPolylines& linesB() const { return calculator.linePixelsB(); }

    // The three collections of an engine call equal those of the last
    // compute().
    void expectSameAs(const PixelPoints& points, const PixelPolylines& linesA,
                      const PixelPolylines& linesB) const {
        // The parameters hide the accessors of the same names, hence this->. The checks are
        // EXPECT, so one differing collection does not keep the others from being reported.
        EXPECT_EQ(points, this->points());
        EXPECT_EQ(linesA, this->linesA());
        EXPECT_EQ(linesB, this->linesB());
    }

private:
    MarkerCalculator calculator;
    qvar::TelemetryFilters filters;
};

// One callback invocation as the host saw it.
struct Delivery {
    // The host pointer given to inputData. The tests use it to tell which input a delivery belongs
    // to.
    void* data;
    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
};

// Records the callback's invocations and lets the test wait for them.
class Deliveries {
public:
    // The closure holds this object's address, so the object has to stay alive and in place for as
    // long as an engine's worker may still call it. The collections are copied into the Delivery,
    // so a test can read them after the callback has returned.
    MarkerResultCallback callback() {
        return [this](void*& data, PixelPoints& points, PixelPolylines& linesA, PixelPolylines& linesB) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(Delivery{data, points, linesA, linesB});
            changed_.notify_all();
        };
    }

    // Waits until `count` invocations arrived; false after 10 seconds.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before waiting, so invocations that arrived earlier count too.
        // It accepts more than `count` entries, so a test that needs the exact number compares
        // data() or received() afterwards.
        return changed_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
    }

    // Returns a copy made under the lock, which the test can walk while the worker goes on adding
    // entries.
    std::vector<Delivery> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    std::vector<void*> data() const {
        std::vector<void*> result;
        // received() takes the mutex itself and std::mutex is not recursive, so this method must
        // not hold the lock here. The temporary vector lives until the loop ends.
        for (const Delivery& d : received()) {
            result.push_back(d.data);
        }
        return result;
    }

private:
    mutable std::mutex mutex_;  // guards received_
    std::condition_variable changed_;
    std::vector<Delivery> received_;
};

// Markers around the straight-down camera of the default telemetry: points on
// a grid, polylines in view, one behind the near plane and one crossing it.
struct Markers {
    MarkerPoints points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
};

Markers makeMarkers(std::size_t pointCount, std::size_t linesACount, std::size_t linesBCount) {
    const qvar::GeoInfo geo = markertest::straightDown();
    Markers m;
    // The remainders spread the points over a repeatable grid. Point 40 gets north -45 + 9 * 3 =
    // -18, east -80 + 40 * 3 = 40 and height 5. Since 31 and 53 share no factor, the north and
    // east pair first repeats after 31 * 53 = 1643 points.
    for (std::size_t i = 0; i < pointCount; ++i) {
        const double north = -45.0 + static_cast<double>(i % 31) * 3.0;
        const double east = -80.0 + static_cast<double>(i % 53) * 3.0;
        m.points.push_back(markertest::offsetVertex(geo, north, east, static_cast<double>(i % 7)));
    }
    auto polyline = [&](std::size_t i) {
        std::vector<Vertex3> line;
        switch (i % 4) {
            case 0:  // entirely behind the near plane
                line = {markertest::offsetVertex(geo, 5, 5, 400), markertest::offsetVertex(geo, -5, 5, 500)};
                break;
            case 1:  // crossing the near plane
                line = {markertest::offsetVertex(geo, 5, 5, 400), markertest::offsetVertex(geo, -20, 30, 0)};
                break;
            default:
                // Reached for i % 4 of 2 or 3, with 2 to 6 vertices at one east offset. For i = 2
                // that is four vertices at north -20, -10, 0 and 10, with east at -22.
                for (std::size_t k = 0; k < 2 + i % 5; ++k) {
                    line.push_back(markertest::offsetVertex(geo, 10.0 * k - 20.0, 4.0 * i - 30.0, 0.0));
                }
        }
        return line;
    };
    for (std::size_t i = 0; i < linesACount; ++i) {
        m.linesA.push_back(polyline(i));
    }
    for (std::size_t i = 0; i < linesBCount; ++i) {
        // The shift by one makes the two lists differ at equal indexes, so results stored in the
        // wrong list show up. With one polyline in each, linesA gets the one behind the near plane
        // and linesB the one crossing it.
        m.linesB.push_back(polyline(i + 1));
    }
    return m;
}

// A fresh engine for each caller, so its filter state starts in step with that of a newly made
// Reference.
std::shared_ptr<MarkerEngine> createEngine() { return createMarkerEngine(settingsPath()); }

const qvar::TelemetryRecord kTelemetry = markertest::record();

// --- The split into parts ---------------------------------------------------

TEST(MarkerSplit, PartCountFollowsTheLongestList) {
    struct Case {
        std::size_t longest;
        std::size_t parts;
    };
    // The expected counts agree with a third of the longest list, rounded down and held between 1
    // and 4. So 8 gives 2, 9 gives 3, 13 gives 4, and an empty input still has one part.
    const std::vector<Case> cases = {{0, 1}, {1, 1}, {5, 1},  {6, 2},  {8, 2},
                                     {9, 3}, {11, 3}, {12, 4}, {13, 4}, {100000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longest);
        EXPECT_EQ(RuvuvoruduMarker::partCountFor(c.longest, 0, 0), c.parts);
        // Puts the longest list second here and third in the next check, so a count taken from the
        // points alone would fail.
        EXPECT_EQ(RuvuvoruduMarker::partCountFor(1, c.longest, 2), c.parts);
        EXPECT_EQ(RuvuvoruduMarker::partCountFor(2, 0, c.longest), c.parts);
    }
}

TEST(MarkerSplit, ShortListGetsEmptyRangesInSomeParts) {
    std::vector<std::array<int32_t, 2>> pointRanges;
    for (std::size_t part = 0; part < 4; ++part) {
        // The split into four comes from the 100 polylines in linesA, and the two points have to
        // follow it. With bounds at 2 * part / 4 rounded down, the boundaries are 0, 0, 1, 1 and
        // 2, so parts 0 and 2 get no point.
        const MarkerRanges r = RuvuvoruduMarker::partRanges(part, 4, 2, 100, 0);
        pointRanges.push_back({r.points.start, r.points.end});
        EXPECT_EQ(r.linesB.start, 0);
        EXPECT_EQ(r.linesB.end, 0);
    }
    const std::vector<std::array<int32_t, 2>> expected = {{0, 0}, {0, 1}, {1, 1}, {1, 2}};
    EXPECT_EQ(pointRanges, expected);
}

TEST(MarkerSplit, TenPointsInThreeParts) {
    std::vector<std::array<int32_t, 2>> pointRanges;
    for (std::size_t part = 0; part < 3; ++part) {
        const MarkerRanges r = RuvuvoruduMarker::partRanges(part, 3, 10, 0, 0);
        pointRanges.push_back({r.points.start, r.points.end});
    }
    // The boundaries are 10 * part / 3 rounded down, which gives 0, 3, 6 and 10. The remainder
    // ends up in the last part, and no element is lost to rounding.
    const std::vector<std::array<int32_t, 2>> expected = {{0, 3}, {3, 6}, {6, 10}};
    EXPECT_EQ(pointRanges, expected);
}

TEST(MarkerSplit, RangesTileEveryListWithoutGapOrOverlap) {
    for (std::size_t partCount = 1; partCount <= 4; ++partCount) {
        for (std::size_t n = 0; n <= 40; ++n) {
            SCOPED_TRACE(testing::Message() << n << " elements, " << partCount << " parts");
            // Where the next part has to begin in each list. Each part's start is compared with
            // the previous part's end, so a gap and an overlap both fail.
            int32_t expectedStart[3] = {0, 0, 0};
            for (std::size_t part = 0; part < partCount; ++part) {
                // The three lists get different lengths, so a range computed from another list's
                // length would be noticed. For n = 10 they are 10, 13 and 5.
                const MarkerRanges r = RuvuvoruduMarker::partRanges(part, partCount, n, n + 3, n / 2);
                const IndexRange lists[3] = {r.points, r.linesA, r.linesB};
                for (int list = 0; list < 3; ++list) {
                    EXPECT_EQ(lists[list].start, expectedStart[list]);
                    EXPECT_LE(lists[list].start, lists[list].end);
                    expectedStart[list] = lists[list].end;
                }
            }
            // The last part has to end exactly at the list's length. Together with the chained
            // starts, this shows that each element belongs to one part.
            EXPECT_EQ(expectedStart[0], static_cast<int32_t>(n));
            EXPECT_EQ(expectedStart[1], static_cast<int32_t>(n + 3));
            EXPECT_EQ(expectedStart[2], static_cast<int32_t>(n / 2));
        }
    }
}

// --- computeMarkers -----------------------------------------------------------

TEST(MarkerComputeMarkers, PrintsOnePartLineAndMatchesComputeAllForEachSplit) {
    struct Case {
        std::size_t points;
        std::size_t linesA;
        std::size_t linesB;
        // The exact text expected on standard output, one line per part in part order. An input
        // without markers still prints the line of its single part.
        std::string partLines;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, "i:0\n"},
        {5, 0, 0, "i:0\n"},
        {10, 0, 0, "i:0\ni:1\ni:2\n"},
        {12, 0, 0, "i:0\ni:1\ni:2\ni:3\n"},
        {3, 7, 2, "i:0\ni:1\n"},
        {100, 2, 0, "i:0\ni:1\ni:2\ni:3\n"},
        {1, 2, 30, "i:0\ni:1\ni:2\ni:3\n"},
    };
    // Every part on the calling thread (these inputs are far below the
    // smallest one that is handed to the pool), and every part but the last
    // on the pool: the same lines and the same results.
    const std::size_t defaultThreshold = RuvuvoruduMarker::minVerticesToDispatch();
    // std::size_t{0} is spelled out because the elements of the braced list must have one type for
    // the loop to deduce it.
    for (const std::size_t threshold : {defaultThreshold, std::size_t{0}}) {
        RuvuvoruduMarker::setMinVerticesToDispatch(threshold);
        // One engine and one Reference serve the whole list of cases, so their filters advance
        // together from case to case. Each threshold starts with a new pair, so the second round
        // does not inherit filter state from the first.
        auto engine = createEngine();
        Reference reference;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.points << " points, " << c.linesA << " + " << c.linesB
                                            << " polylines, dispatched from " << threshold << " vertices");
            const Markers m = makeMarkers(c.points, c.linesA, c.linesB);
            // The collections start with 7, 9 and 1 stale entries. The call has to replace them,
            // since appending or leaving a tail would fail the comparison, most plainly in the
            // case without markers.
            PixelPoints outPoints(7, cv::Point(1, 1));
            PixelPolylines outA(9, {cv::Point(2, 2)});
            PixelPolylines outB(1);
            std::string printed;
            {
                markertest::CoutCapture capture;
                ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                                   m.linesA, m.linesB, outPoints, outA, outB));
                // Read inside the block, before the checks below run, so the text compared holds
                // what was printed during the call and no test messages.
                printed = capture.text();
            }
            EXPECT_EQ(printed, c.partLines);
            reference.compute(kTelemetry, m.points, m.linesA, m.linesB);
            reference.expectSameAs(outPoints, outA, outB);
        }
    }
    // The setting outlives this test. If 0 stayed in place, the next test in the process would
    // fail its check that the default is above 1000.
    RuvuvoruduMarker::setMinVerticesToDispatch(defaultThreshold);
}

// Just below the number of vertices from which parts go to the pool, and at
// it: four parts either way, with the results of computeAll.
TEST(MarkerComputeMarkers, CallsAroundTheDispatchThresholdMatchComputeAll) {
    const std::size_t threshold = RuvuvoruduMarker::minVerticesToDispatch();
    // Also keeps the unsigned subtraction below from wrapping. The two polyline lists hold 240
    // vertices together, so at least 760 points remain to be added.
    ASSERT_GT(threshold, 1000u);
    auto engine = createEngine();
    Reference reference;
    for (const std::size_t vertices : {threshold - 1, threshold}) {
        SCOPED_TRACE(vertices);
        // 40 polylines in each list (their vertices counted), the rest points.
        Markers m = makeMarkers(0, 40, 40);
        // Each list of 40 comes to 120 vertices: 20 polylines have two each, and the other 20 have
        // 2 + i % 5, which adds up to 80.
        std::size_t lineVertices = 0;
        for (const auto* lines : {&m.linesA, &m.linesB}) {
            for (const auto& line : *lines) {
                lineVertices += line.size();
            }
        }
        // Fills up to the exact total with points, one vertex each, so the two rounds land on
        // either side of the threshold. There are far more than 12 points in both rounds, so the
        // part count stays at 4.
        m.points = makeMarkers(vertices - lineVertices, 0, 0).points;
        PixelPoints outPoints;
        PixelPolylines outA;
        PixelPolylines outB;
        std::string printed;
        {
            markertest::CoutCapture capture;
            ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                               m.linesA, m.linesB, outPoints, outA, outB));
            printed = capture.text();
        }
        EXPECT_EQ(printed, "i:0\ni:1\ni:2\ni:3\n");
        reference.compute(kTelemetry, m.points, m.linesA, m.linesB);
        reference.expectSameAs(outPoints, outA, outB);
    }
}

// Records every write that reaches standard output and every flush, while it
// replaces standard output's buffer.
class WriteRecorder : public std::streambuf {
public:
    // rdbuf(this) installs the new buffer and returns the old one in a single step. events is
    // declared before previous_ and so is already constructed when the first write can arrive.
    WriteRecorder() : previous_(std::cout.rdbuf(this)) {}
    // Runs before the members are destroyed, so std::cout stops pointing at this object while
    // events still exists.
    ~WriteRecorder() override { std::cout.rdbuf(previous_); }
    // A copy would also put the old buffer back in its destructor, ending the recording while the
    // original is still in use.
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    // Each write's text, and after every flush an entry "<flush>".
    std::vector<std::string> events;

protected:
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        events.emplace_back(text, static_cast<std::size_t>(n));
        // Reports the whole text as taken. A smaller number would make the stream set its bad bit
        // and drop later output.
        return n;
    }
    int_type overflow(int_type c) override {
        // overflow may be called with end-of-file, which means there is no character to store.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            events.emplace_back(1, traits_type::to_char_type(c));
        }
        // End-of-file as a return value means failure, so not_eof turns that one value into
        // another and passes the rest through.
        return traits_type::not_eof(c);
    }
    int sync() override {
        events.emplace_back("<flush>");
        // 0 means success. With -1, the flush would set the stream's bad bit.
        return 0;
    }

private:
    std::streambuf* previous_;
};

// Parts computed on the calling thread and parts handed to the pool: every
// part line goes out whole in a write of its own, in part order, and the
// lines are flushed before the call returns.
TEST(MarkerComputeMarkers, WritesEachPartLineWholeAndFlushesThem) {
    const std::size_t defaultThreshold = RuvuvoruduMarker::minVerticesToDispatch();
    const Markers m = makeMarkers(100, 2, 0);
    for (const std::size_t threshold : {defaultThreshold, std::size_t{0}}) {
        SCOPED_TRACE(testing::Message() << "dispatched from " << threshold << " vertices");
        RuvuvoruduMarker::setMinVerticesToDispatch(threshold);
        auto engine = createEngine();
        PixelPoints outPoints;
        PixelPolylines outA;
        PixelPolylines outB;
        std::vector<std::string> events;
        {
            WriteRecorder recorder;
            ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                               m.linesA, m.linesB, outPoints, outA, outB));
            // Copied while the recorder still exists. The checks come after the block, when
            // std::cout has its own buffer back and failure messages can be seen.
            events = recorder.events;
        }
        // Flushes are taken out before comparing, so flushing once at the end and flushing after
        // each line are both accepted. What matters is that each line is one entry: "i:" and "0\n"
        // as separate writes would fail.
        std::vector<std::string> writes;
        for (const std::string& event : events) {
            if (event != "<flush>") {
                writes.push_back(event);
            }
        }
        EXPECT_EQ(writes, (std::vector<std::string>{"i:0\n", "i:1\n", "i:2\n", "i:3\n"}));
        // Guards back(), which is undefined on an empty vector.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "<flush>");
    }
    RuvuvoruduMarker::setMinVerticesToDispatch(defaultThreshold);
}

TEST(MarkerComputeMarkers, CallsThatReuseTheHostsCollectionsMatchComputeAll) {
    // The engine assembles each call's results in the storage that the host's
    // collections held before the previous call; nothing of an earlier frame
    // may survive into a later one, whichever way the lists grow or shrink.
    struct Case {
        std::size_t points;
        std::size_t linesA;
        std::size_t linesB;
    };
    const std::vector<Case> cases = {{100, 20, 20}, {12, 2, 0}, {0, 0, 0},    {200, 40, 3},
                                     {7, 1, 30},    {100, 20, 20}, {13, 0, 5}, {1, 3, 1}};
    auto engine = createEngine();
    Reference reference;
    // Declared outside the loop on purpose, because each call has to receive the collections that
    // the previous one filled.
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    markertest::CoutSilencer silence;
    for (std::size_t call = 0; call < cases.size(); ++call) {
        const Case& c = cases[call];
        SCOPED_TRACE(testing::Message() << "call " << call << ": " << c.points << " points, " << c.linesA
                                        << " + " << c.linesB << " polylines");
        // Polylines in the other list's order, so that a polyline left over
        // from the last call would differ from the one expected in its place.
        Markers m = makeMarkers(c.points, c.linesA, c.linesB);
        if (call % 2 == 1) {
            // Exchanges the lengths as well as the contents. Call 3 passes 3 polylines in linesA
            // and 40 in linesB, while calls 0 and 5 have equal sizes but different polylines at
            // each index.
            std::swap(m.linesA, m.linesB);
        }
        ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                           m.linesA, m.linesB, outPoints, outA, outB));
        reference.compute(kTelemetry, m.points, m.linesA, m.linesB);
        reference.expectSameAs(outPoints, outA, outB);
    }
}

TEST(MarkerComputeMarkers, StraightDownCameraPutsMarkersWhereAPinholeCameraDoes) {
    // The host's telemetry: straight down from 150 m (gimbal pitch -1.5708
    // rad, a tilt far below a pixel), ground at 0 m.
    const qvar::GeoInfo geo = markertest::straightDown();
    const MarkerPoints points = {markertest::offsetVertex(geo, 0, 0, 0),
                                 markertest::offsetVertex(geo, 100, 0, 0),
                                 markertest::offsetVertex(geo, -20, 35, 0)};
    // The polyline reuses two of the point markers, so its pixels can be compared exactly with
    // theirs below, while the points themselves are checked with expectNear.
    const MarkerPolylines linesA = {{points[1], points[2]}};
    auto engine = createEngine();
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    markertest::CoutSilencer silence;
    ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, points, linesA,
                                       {}, outPoints, outA, outB));
    // Stops the test before the indexing below if the size is wrong.
    ASSERT_EQ(outPoints.size(), 3u);
    markertest::expectNear(outPoints[0], markertest::expectedStraightDownPixel(0, 0, 150));
    markertest::expectNear(outPoints[1], markertest::expectedStraightDownPixel(100, 0, 150));
    markertest::expectNear(outPoints[2], markertest::expectedStraightDownPixel(-20, 35, 150));
    ASSERT_EQ(outA.size(), 1u);
    EXPECT_EQ(outA[0], (std::vector<cv::Point>{outPoints[1], outPoints[2]}));
    EXPECT_TRUE(outB.empty());
}

TEST(MarkerComputeMarkers, HundredThousandMarkersInOneCall) {
    // The point list alone decides the split into four parts. The 300 polylines in each other list
    // are cut by the same part numbers, 75 to a part.
    const Markers m = makeMarkers(100000, 300, 300);
    auto engine = createEngine();
    Reference reference;
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    {
        markertest::CoutSilencer silence;
        ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                           m.linesA, m.linesB, outPoints, outA, outB));
    }
    reference.compute(kTelemetry, m.points, m.linesA, m.linesB);
    ASSERT_EQ(outPoints.size(), 100000u);
    reference.expectSameAs(outPoints, outA, outB);
}

TEST(MarkerComputeMarkers, NonFiniteMarkersKeepTheirPlaceInTheResult) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // The coordinate value that marks a point without a usable pixel. Such a point keeps its slot,
    // so the pixels after it still match their markers by index.
    constexpr int kInvalid = std::numeric_limits<int>::min();
    Markers m = makeMarkers(20, 4, 0);
    // Twenty points in four parts are cut at 5, 10 and 15, so the two bad points at 3 and 11 fall
    // into parts 0 and 2. One has a NaN and the other an infinity.
    m.points[3] = Vertex3{kNaN, 47.0, 0.0};
    m.points[11] = Vertex3{8.0, std::numeric_limits<double>::infinity(), 0.0};
    // Polyline 2 has four ordinary vertices, and the bad one becomes its fifth. What is expected
    // for it comes from the Reference, not from a fixed value.
    m.linesA[2].push_back(Vertex3{kNaN, kNaN, kNaN});
    auto engine = createEngine();
    Reference reference;
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    markertest::CoutSilencer silence;
    ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                       m.linesA, m.linesB, outPoints, outA, outB));
    reference.compute(kTelemetry, m.points, m.linesA, m.linesB);
    ASSERT_EQ(outPoints.size(), 20u);
    EXPECT_EQ(outPoints[3], cv::Point(kInvalid, kInvalid));
    EXPECT_EQ(outPoints[11], cv::Point(kInvalid, kInvalid));
    EXPECT_EQ(outPoints, reference.points());
    EXPECT_EQ(outA, reference.linesA());
}

TEST(MarkerComputeMarkers, RunsInlineWhenCalledFromAPoolThread) {
    // However small, a call from a pool thread would hand its parts over.
    const std::size_t defaultThreshold = RuvuvoruduMarker::minVerticesToDispatch();
    RuvuvoruduMarker::setMinVerticesToDispatch(0);
    auto engine = createEngine();
    const Markers m = makeMarkers(40, 3, 3);
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    // Carries the call's return value back from the pool thread. It is set after computeMarkers
    // has returned, so once get() has delivered it, the test can read the output collections
    // without a lock.
    std::promise<bool> done;
    std::future<bool> result = done.get_future();
    markertest::CoutCapture capture;
    toolkit::EventPollerPool::instance().selectPoller(false)->dispatch(
        [&] {
            done.set_value(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry,
                                                  m.points, m.linesA, m.linesB, outPoints, outA, outB));
        },
        false);
    // A call that waited for parts queued on its own thread would not finish. The time limit turns
    // that into a failed check here instead of an endless wait inside get().
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "computeMarkers waits for itself";
    EXPECT_TRUE(result.get());
    // Forty points make four parts. Running them inline must not change the split or the order of
    // the lines.
    EXPECT_EQ(capture.text(), "i:0\ni:1\ni:2\ni:3\n");
    Reference reference;
    reference.compute(kTelemetry, m.points, m.linesA, m.linesB);
    reference.expectSameAs(outPoints, outA, outB);
    RuvuvoruduMarker::setMinVerticesToDispatch(defaultThreshold);
}

// --- The asynchronous path ----------------------------------------------------

std::vector<std::string> inputLines(std::size_t queued) {
    return {"----------------------------begin input data", "~~~~~~~~~~~~~~finish input data",
            "_input_geo_infos size:" + std::to_string(queued),
            "~~~~~~~~~~~~~~finish geo_infos_cond notify"};
}

// The lines for one computed input. The last one stands for a callback that returned normally, so
// it is absent both when no callback is installed and when the callback throws.
std::vector<std::string> workerLines(bool withCallback) {
    std::vector<std::string> lines = {"~~~~~~~~~~~~~~finish geo_infos_cond unlock" + kReplacement,
                                      "~~~~~~~~~~~~~~begin compute" + kReplacement,
                                      "===================================finish compute" + kReplacement};
    if (withCallback) {
        lines.push_back("----------------------------callback successfully" + kReplacement);
    }
    return lines;
}

// Queues an input, waiting while the engine's queue is full; false when the
// queue stays full for 10 seconds.
bool queueWhenRoom(MarkerEngine& engine, void* data, const Markers& m) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (engine.inputData(data, kFrameWidth, kFrameHeight, kTelemetry, m.points, m.linesA, m.linesB)) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

template <typename... Parts>
std::vector<std::string> concat(const Parts&... parts) {
    std::vector<std::string> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

TEST(MarkerAsynchronous, InputsQueuedBeforeStartAreComputedOldestFirst) {
    auto engine = createEngine();
    Deliveries deliveries;
    engine->setResultCallback(deliveries.callback());
    const Markers first = makeMarkers(4, 1, 0);
    const Markers second = makeMarkers(9, 0, 2);
    Reference reference;

    markertest::CoutCapture capture;
    ASSERT_TRUE(engine->inputData(tag(1), kFrameWidth, kFrameHeight, kTelemetry, first.points,
                                  first.linesA, first.linesB));
    ASSERT_TRUE(engine->inputData(tag(2), kFrameWidth, kFrameHeight, kTelemetry, second.points,
                                  second.linesA, second.linesB));
    // The worker starts after both inputs are queued. This makes the console order predictable,
    // with the input lines first and the worker's lines after them.
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(deliveries.waitFor(2));
    // waitFor(2) can return while the second callback is still running, before its success line is
    // printed. stop() waits for that input to finish, so the captured text is complete when it is
    // read.
    ASSERT_TRUE(engine->stop());

    EXPECT_EQ(capture.lines(), concat(inputLines(1), inputLines(2), workerLines(true), workerLines(true)));
    const std::vector<Delivery> received = deliveries.received();
    ASSERT_EQ(received.size(), 2u);
    const Markers* inputs[] = {&first, &second};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].data, tag(i + 1));
        // The Reference is run in queue order, first and then second, so that its filters pass
        // through the same sequence as the engine's.
        reference.compute(kTelemetry, inputs[i]->points, inputs[i]->linesA, inputs[i]->linesB);
        EXPECT_EQ(received[i].points, reference.points());
        EXPECT_EQ(received[i].linesA, reference.linesA());
        EXPECT_EQ(received[i].linesB, reference.linesB());
    }
}

TEST(MarkerAsynchronous, CallbackAgreesWithComputeMarkers) {
    auto engine = createEngine();
    Deliveries deliveries;
    engine->setResultCallback(deliveries.callback());
    ASSERT_TRUE(engine->start());
    markertest::CoutSilencer silence;
    // Within the filters' warm-up both calls see the same telemetry.
    for (std::size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const Markers m = makeMarkers(30 + round * 17, 5 + round, 2 * round);
        ASSERT_TRUE(engine->inputData(tag(round), kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                      m.linesA, m.linesB));
        // One input is queued per round, so after this wait the newest delivery is this round's.
        // Without it, back() could return the previous round's result or fail on an empty list.
        ASSERT_TRUE(deliveries.waitFor(round + 1));
        PixelPoints outPoints;
        PixelPolylines outA;
        PixelPolylines outB;
        ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                           m.linesA, m.linesB, outPoints, outA, outB));
        const Delivery delivered = deliveries.received().back();
        EXPECT_EQ(delivered.points, outPoints);
        EXPECT_EQ(delivered.linesA, outA);
        EXPECT_EQ(delivered.linesB, outB);
    }
    engine->stop();
}

TEST(MarkerAsynchronous, StopBeforeStartRefusesInputUntilStart) {
    auto engine = createEngine();
    Deliveries deliveries;
    engine->setResultCallback(deliveries.callback());
    const Markers m = makeMarkers(3, 1, 1);
    {
        markertest::CoutCapture capture;
        // Stopping an engine that was never started succeeds, and it also closes the engine to new
        // input. A newly created engine accepts input before start, as the tests that fill the
        // queue first show.
        EXPECT_TRUE(engine->stop());
        EXPECT_FALSE(engine->inputData(tag(1), kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                       m.linesA, m.linesB));
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"----------------------------begin input data"});
    }
    markertest::CoutSilencer silence;
    // Start opens the input again after a stop.
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(engine->inputData(tag(2), kFrameWidth, kFrameHeight, kTelemetry, m.points, m.linesA,
                                  m.linesB));
    ASSERT_TRUE(deliveries.waitFor(1));
    engine->stop();
    // The refused input was never queued.
    EXPECT_EQ(deliveries.data(), std::vector<void*>{tag(2)});
    EXPECT_FALSE(engine->inputData(tag(3), kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                   m.linesA, m.linesB));
    // The synchronous path works in every state.
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    EXPECT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                       m.linesA, m.linesB, outPoints, outA, outB));
    EXPECT_EQ(outPoints.size(), m.points.size());
}

TEST(MarkerAsynchronous, StopWhileIdleEndsTheWorkerPromptlyAndSilently) {
    auto engine = createEngine();
    markertest::CoutCapture capture;
    ASSERT_TRUE(engine->start());
    std::this_thread::sleep_for(20ms);  // the worker is waiting for input
    // stop() runs on another thread so that the test can put a limit on it. std::launch::async is
    // needed, because a deferred task would not start and wait_for would report it as deferred.
    auto stopped = std::async(std::launch::async, [&] { return engine->stop(); });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "stop waits for an idle worker";
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(engine->stop());  // a second stop returns at once
}

TEST(MarkerAsynchronous, InputsLeftQueuedByStopAreComputedAfterTheNextStart) {
    auto engine = createEngine();
    const Markers m = makeMarkers(6, 2, 2);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<void*> seen;
    bool release = false;
    // Holds the worker inside the callback for tag(1) until the test sets `release`. Waiting on
    // the condition variable gives up the mutex, so the test can look at `seen` in the meantime.
    // The same variable signals in both directions, and each side waits with its own predicate.
    engine->setResultCallback([&](void*& data, PixelPoints&, PixelPolylines&, PixelPolylines&) {
        std::unique_lock<std::mutex> lock(mutex);
        seen.push_back(data);
        changed.notify_all();
        if (data == tag(1)) {
            changed.wait(lock, [&] { return release; });
        }
    });
    markertest::CoutSilencer silence;
    for (std::uintptr_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(engine->inputData(tag(i), kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                      m.linesA, m.linesB));
    }
    ASSERT_TRUE(engine->start());
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Makes sure that the worker is inside the first callback before stop() is called.
        // Otherwise the stop could come before anything had been computed.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !seen.empty(); }));
    }
    // stop waits for the input being computed, callback included.
    auto stopped = std::async(std::launch::async, [&] { return engine->stop(); });
    // A timeout is the expected outcome here: stop() must still be blocked after 200 ms, since the
    // callback has not been released.
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Inputs 2 to 4 were already queued, but the worker must not begin another one once stop
        // was requested.
        EXPECT_EQ(seen, std::vector<void*>{tag(1)});
    }
    ASSERT_TRUE(engine->start());
    {
        std::unique_lock<std::mutex> lock(mutex);
        // `seen` still holds tag(1) from the first run, so four entries mean that the three
        // remaining inputs were computed, and the comparison below shows that tag(1) was not
        // computed again.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return seen.size() == 4; }));
        EXPECT_EQ(seen, (std::vector<void*>{tag(1), tag(2), tag(3), tag(4)}));
    }
    engine->stop();
}

TEST(MarkerAsynchronous, WithoutCallbackEveryInputIsStillComputed) {
    auto engine = createEngine();
    const Markers m = makeMarkers(5, 1, 1);
    markertest::CoutCapture capture;
    for (std::uintptr_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(engine->inputData(tag(i), kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                      m.linesA, m.linesB));
    }
    ASSERT_TRUE(engine->start());
    const std::string finishLine = "===================================finish compute" + kReplacement;
    // With no callback to signal progress, the finish lines in the captured text serve as the
    // counter. Each comparison adds 1 for a matching line and 0 otherwise.
    auto computed = [&] {
        std::size_t count = 0;
        for (const std::string& line : capture.lines()) {
            count += line == finishLine;
        }
        return count;
    };
    // Polls for at most about 10 seconds, 1000 pauses of 10 ms. If the count is not reached, the
    // loop simply ends and the check after stop() reports it.
    for (int i = 0; i < 1000 && computed() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(engine->stop());
    EXPECT_EQ(computed(), 3u);
    // All three were computed and discarded: the next worker's callback sees
    // only the input queued after it was installed.
    Deliveries deliveries;
    engine->setResultCallback(deliveries.callback());
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(engine->inputData(tag(4), kFrameWidth, kFrameHeight, kTelemetry, m.points, m.linesA,
                                  m.linesB));
    ASSERT_TRUE(deliveries.waitFor(1));
    ASSERT_TRUE(engine->stop());
    EXPECT_EQ(deliveries.data(), std::vector<void*>{tag(4)});
    EXPECT_EQ(computed(), 4u);
    // Counts the lines that report a completed callback. Four inputs were computed, but only
    // tag(4) ran with a callback installed, so the first three must not add any.
    std::size_t withoutCallback = 0;
    for (const std::string& line : capture.lines()) {
        withoutCallback += line == "----------------------------callback successfully" + kReplacement;
    }
    EXPECT_EQ(withoutCallback, 1u);
}

TEST(MarkerAsynchronous, FullInputQueueRefusesInputAndKeepsEverythingQueued) {
    auto engine = createEngine();
    Deliveries deliveries;
    engine->setResultCallback(deliveries.callback());
    const Markers m = makeMarkers(4, 1, 1);
    // A different telemetry record per call: a refused call must not advance
    // the filters that every later call goes through.
    auto telemetryOf = [](std::uintptr_t i) {
        markertest::RawTelemetry raw;
        raw.yaw = static_cast<int16_t>(300 * i);
        raw.gimbalYaw = static_cast<int16_t>(-170 * i);
        return markertest::record(raw);
    };
    Reference reference;
    std::vector<Delivery> expected;
    markertest::CoutCapture capture;
    // The engine is not started yet, so nothing leaves the queue and it is exactly full after the
    // loop. The Reference runs along with each accepted input, and its results are copied because
    // the next compute() replaces them.
    for (std::uintptr_t i = 1; i <= kInputQueueCapacity; ++i) {
        ASSERT_TRUE(engine->inputData(tag(i), kFrameWidth, kFrameHeight, telemetryOf(i), m.points,
                                      m.linesA, m.linesB));
        reference.compute(telemetryOf(i), m.points, m.linesA, m.linesB);
        expected.push_back(Delivery{tag(i), reference.points(), reference.linesA(), reference.linesB()});
    }
    const std::size_t linesBefore = capture.lines().size();
    // The Reference is deliberately not run for this record. If the refused call had moved the
    // engine's filters, the computeMarkers comparison near the end could reveal it.
    EXPECT_FALSE(engine->inputData(tag(99), kFrameWidth, kFrameHeight, telemetryOf(99), m.points,
                                   m.linesA, m.linesB));
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()),
              std::vector<std::string>{"----------------------------begin input data"});

    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(deliveries.waitFor(kInputQueueCapacity));
    ASSERT_TRUE(engine->stop());
    const std::vector<Delivery> received = deliveries.received();
    // The size is checked with ASSERT because the loop below indexes `received` up to the expected
    // length.
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].data, expected[i].data);
        EXPECT_EQ(received[i].points, expected[i].points);
        EXPECT_EQ(received[i].linesA, expected[i].linesA);
        EXPECT_EQ(received[i].linesB, expected[i].linesB);
    }
    // The queue has room again, and the filters saw only the accepted calls.
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    const std::uintptr_t next = kInputQueueCapacity + 1;
    // Goes through the same filters as the queued inputs did, so it continues their sequence with
    // the next record. A synchronous call advances them too, which is why the Reference is run
    // once more below.
    ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, telemetryOf(next), m.points,
                                       m.linesA, m.linesB, outPoints, outA, outB));
    reference.compute(telemetryOf(next), m.points, m.linesA, m.linesB);
    EXPECT_EQ(outA, reference.linesA());
    ASSERT_TRUE(engine->start());
    // Checks that there is room in the queue again. The Reference does not follow this call, so
    // its pixels are not compared, just its arrival.
    EXPECT_TRUE(engine->inputData(tag(next), kFrameWidth, kFrameHeight, telemetryOf(next), m.points,
                                  m.linesA, m.linesB));
    ASSERT_TRUE(deliveries.waitFor(kInputQueueCapacity + 1));
    ASSERT_TRUE(engine->stop());
}

TEST(MarkerAsynchronous, ThrowingCallbackIsReportedAndTheWorkerGoesOn) {
    auto engine = createEngine();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<void*> seen;
    engine->setResultCallback([&](void*& data, PixelPoints&, PixelPolylines&, PixelPolylines&) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before the throw, so the wait below counts the failing call as well. Seeing
            // two entries shows that the worker survived the first one.
            seen.push_back(data);
            changed.notify_all();
        }
        if (data == tag(1)) {
            throw std::runtime_error("host callback failed");
        }
    });
    const Markers m = makeMarkers(2, 0, 0);
    markertest::CoutCapture capture;
    ASSERT_TRUE(engine->inputData(tag(1), kFrameWidth, kFrameHeight, kTelemetry, m.points, m.linesA,
                                  m.linesB));
    ASSERT_TRUE(engine->inputData(tag(2), kFrameWidth, kFrameHeight, kTelemetry, m.points, m.linesA,
                                  m.linesB));
    ASSERT_TRUE(engine->start());
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return seen.size() == 2; }));
    }
    ASSERT_TRUE(engine->stop());
    // For the input whose callback throws, the exception's text takes the place of the success
    // line. The second input then prints the full set of lines.
    std::vector<std::string> firstInput = workerLines(false);
    firstInput.push_back("host callback failed");
    EXPECT_EQ(capture.lines(), concat(inputLines(1), inputLines(2), firstInput, workerLines(true)));
}

TEST(MarkerAsynchronous, SecondStartWhileRunningStartsNoSecondWorker) {
    auto engine = createEngine();
    Deliveries deliveries;
    engine->setResultCallback(deliveries.callback());
    markertest::CoutSilencer silence;
    ASSERT_TRUE(engine->start());
    // A repeated start reports success and must leave the running worker as it is. Two workers
    // sharing the queue could deliver inputs out of order, which the comparison at the end looks
    // for.
    ASSERT_TRUE(engine->start());
    const Markers m = makeMarkers(3, 0, 0);
    for (std::uintptr_t i = 1; i <= 20; ++i) {
        // Twenty inputs may come faster than the worker empties the queue, so a refusal here means
        // trying again and is not yet a failure.
        ASSERT_TRUE(queueWhenRoom(*engine, tag(i), m));
    }
    ASSERT_TRUE(deliveries.waitFor(20));
    ASSERT_TRUE(engine->stop());
    std::vector<void*> expected;
    for (std::uintptr_t i = 1; i <= 20; ++i) {
        expected.push_back(tag(i));
    }
    EXPECT_EQ(deliveries.data(), expected);
}

TEST(MarkerAsynchronous, ReleasingAStartedEngineEndsItsWorker) {
    // Declared outside the engine's block so that it outlives the engine, whose worker may still
    // be delivering while the last reference is released.
    Deliveries deliveries;
    markertest::CoutSilencer silence;
    {
        auto engine = createEngine();
        engine->setResultCallback(deliveries.callback());
        ASSERT_TRUE(engine->start());
        const Markers m = makeMarkers(50, 10, 10);
        for (std::uintptr_t i = 1; i <= 5; ++i) {
            ASSERT_TRUE(engine->inputData(tag(i), kFrameWidth, kFrameHeight, kTelemetry, m.points,
                                          m.linesA, m.linesB));
        }
        // Waits for just one of the five, so the engine is released while others may still be
        // queued. How many arrive depends on timing, and the checks below therefore accept any
        // count from one upwards.
        ASSERT_TRUE(deliveries.waitFor(1));
    }
    // Whatever was computed arrived in order; nothing arrives afterwards.
    const std::vector<void*> data = deliveries.data();
    std::this_thread::sleep_for(50ms);
    // A worker that was still running would probably add an entry during the pause, which would
    // make the second snapshot longer than the first.
    EXPECT_EQ(deliveries.data(), data);
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(data[i], tag(i + 1));
    }
}

// --- locatePixel and the factory ---------------------------------------------

TEST(MarkerLocatePixel, CentrePixelLocatesNextToTheCameraInEveryState) {
    auto engine = createEngine();
    markertest::RawTelemetry raw;
    raw.groundHeight = 20;
    raw.altitude = 17000;
    const qvar::TelemetryRecord telemetry = markertest::record(raw);
    // Integer division rounds down, so for an even frame size this is the pixel half a step before
    // the exact centre. The tolerance used below has to cover that offset.
    const cv::Point centre((kFrameWidth - 1) / 2, (kFrameHeight - 1) / 2);
    // Repeats the same query for each engine state. ASSERT_TRUE returns from the lambda alone, so
    // a failure in one state does not keep the others from being tried.
    auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        // Starts at zero, so a call that returned true without filling it in would fail against 8
        // and 47.
        Vertex3 position{0, 0, 0};
        ASSERT_TRUE(engine->locatePixel(nullptr, kFrameWidth, kFrameHeight, telemetry, centre, position));
        // Longitude first; the gimbal pitch of -1.5708 rad tilts the axis by
        // 4e-6 rad (under a millimetre at 150 m).
        EXPECT_NEAR(position.x, 8.0, 2e-6);
        EXPECT_NEAR(position.y, 47.0, 2e-6);
        EXPECT_DOUBLE_EQ(position.z, 70.0);
    };
    markertest::CoutSilencer silence;
    check("created");
    engine->start();
    check("started");
    engine->stop();
    check("stopped");
}

TEST(MarkerFactory, UnreadableSettingsFileThrowsInvalidArgument) {
    const std::string folder = QVAR_TEST_TMP_DIR;
    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string broken = folder + "/marker-broken." + std::to_string(::getpid()) + ".xml";
    {
        // The block closes the file, so its contents are written out before the factory reads it.
        // The text stops in the middle of an attribute and is therefore not well-formed XML.
        std::ofstream file(broken);
        file << "<Configuration si=\"0\"><Options><Camera aov=";
    }
    // Covers two ways to fail, a path that this test does not create and a file that exists but
    // cannot be parsed.
    for (const std::string& path : {folder + "/marker-missing.xml", broken}) {
        SCOPED_TRACE(path);
        std::shared_ptr<MarkerEngine> engine;
        try {
            engine = createMarkerEngine(path);
            // FAIL() returns from the test when the factory did not throw. An exception of another
            // type is not caught here, and the test framework reports it as a failure.
            FAIL() << "an engine was created";
        } catch (const std::invalid_argument& error) {
            const std::string text = error.what();
            // rfind with position 0 can match only at the very start, so this checks the prefix
            // without searching the rest of the message.
            EXPECT_EQ(text.rfind("ERROR ", 0), 0u) << text;
            EXPECT_EQ(text.back(), '\n');
        }
        // The exception leaves before the assignment takes place, so the pointer keeps its initial
        // null.
        EXPECT_EQ(engine, nullptr);
    }
}

}  // namespace
}  // namespace qvmarker

// What a point marker's pixel is, measured through the public factory: one
// pixel per point in every case; a point the projection cannot place gets
// -2147483648 in each coordinate, a point behind the camera a finite pixel
// mirrored through the image centre. The callback gets the same collection.
namespace qvmarker {
namespace {

TEST(MarkerPointPixels, EveryPointGetsOnePixelEvenBehindTheCamera) {
    markertest::CoutCapture quiet;
    auto engine = qvmarker::createMarkerEngine(settingsPath());
    const qvar::GeoInfo geo = markertest::straightDown();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In front, 40 m north of the camera; the same offset 300 m above the
    // camera (behind it); a point without coordinates.
    const qvmarker::Vertex3 inFront = markertest::offsetVertex(geo, 40.0, 0.0, 0.0);
    // The same 40 m north as inFront, but higher than the camera. Behind the camera the depth
    // changes sign, so the division by it flips the offset from the centre: the point in front
    // lands in the upper half and this one in the lower half.
    const qvmarker::Vertex3 behind = markertest::offsetVertex(geo, 40.0, 0.0, geo[qvar::kAltitude] + 150.0);
    // The point without coordinates sits in the middle, so dropping it would move the third pixel
    // into its place and fail both the size check and the ones by index.
    const qvmarker::MarkerPoints points = {inFront, qvmarker::Vertex3{nan, nan, nan}, behind};
    qvmarker::PixelPoints pixels;
    qvmarker::PixelPolylines linesA, linesB;
    ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, markertest::record(), points, {}, {},
                                       pixels, linesA, linesB));
    ASSERT_EQ(pixels.size(), points.size()) << "exactly one pixel per point marker";
    constexpr int kNoPixel = std::numeric_limits<int>::min();
    EXPECT_NE(pixels[0].x, kNoPixel);
    EXPECT_LT(pixels[0].y, kFrameHeight / 2) << "north is up in the frame";
    EXPECT_EQ(pixels[1], cv::Point(kNoPixel, kNoPixel));
    EXPECT_NE(pixels[2].x, kNoPixel);
    EXPECT_NE(pixels[2].y, kNoPixel);
    EXPECT_GT(pixels[2].y, kFrameHeight / 2) << "behind the camera: mirrored through the centre";

    std::mutex mutex;
    std::condition_variable called;
    qvmarker::PixelPoints fromCallback;
    bool done = false;
    // Copies the pixels while the callback runs, because the reference is handed out for that
    // call. `done` is set under the same mutex that the waiting side holds when it checks it.
    engine->setResultCallback([&](void*&, qvmarker::PixelPoints& p, qvmarker::PixelPolylines&,
                                  qvmarker::PixelPolylines&) {
        std::lock_guard<std::mutex> lock(mutex);
        fromCallback = p;
        done = true;
        called.notify_all();
    });
    engine->start();
    ASSERT_TRUE(engine->inputData(nullptr, kFrameWidth, kFrameHeight, markertest::record(), points, {}, {}));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The flag makes the order irrelevant: if the callback ran before this point, the
        // predicate is already true and the missed notification does no harm.
        ASSERT_TRUE(called.wait_for(lock, 10s, [&] { return done; }));
    }
    // The engine stops before the pixels are read, so no callback can change fromCallback any more
    // and the checks need no lock.
    engine->stop();
    ASSERT_EQ(fromCallback.size(), points.size());
    EXPECT_EQ(fromCallback[1], cv::Point(kNoPixel, kNoPixel));
    EXPECT_NE(fromCallback[2].x, kNoPixel);
}

}  // namespace
}  // namespace qvmarker
