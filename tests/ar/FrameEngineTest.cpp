/*
 * Checks which offered frames a qvar::FrameEngine accepts, which telemetry each accepted frame
 * carries, and how its queue passes frames to a worker thread. offer() encodes the frame's index
 * in the data pointer, the size and the longitude, so a returned InputFrame reveals both the offer
 * its pixels came from and the offer its telemetry came from. A new engine is disabled and has
 * depth 0, so a test that expects frames first calls setDepth and enable. Pushed frames stay
 * queued until a test pops them with waitPop or drain, or closes the engine.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ar/FrameEngine.h"

namespace qvar {

// Reaches the offered count, which only two thousand million offers could
// bring to its wrap.
struct FrameEngineTestAccess {
    // Writes the counter directly, so the next offer is judged as if that many had gone before it.
    // Nothing else in the engine changes: the queue, delay line and filters stay as they were.
    static void setOffered(FrameEngine& engine, int32_t offered) { engine.offered_ = offered; }
};

}  // namespace qvar

namespace {

// A record whose platform yaw is yawUnits (1e-4 rad, smoothed) and whose
// longitude is `tag` whole degrees (not smoothed), so that a frame's
// telemetry tells which offered frame it came from.
qvar::TelemetryRecord telemetry(int tag, int16_t yawUnits = 0) {
    // Zeroed first, so the fields other than yaw and longitude read as 0.
    unsigned char bytes[sizeof(qvar::TelemetryRecord)] = {};
    const auto yaw = static_cast<uint16_t>(yawUnits);
    // Low byte first. The cast to unsigned above keeps the bit pattern of a negative yaw and makes
    // the shift well defined.
    bytes[0] = static_cast<unsigned char>(yaw);
    bytes[1] = static_cast<unsigned char>(yaw >> 8);
    // Tags above 214 wrap the 32-bit field; only the frames with smaller tags
    // are told apart by it.
    const auto longitude = static_cast<uint32_t>(static_cast<int64_t>(tag) * 10000000);
    // Longitude fills bytes 10 to 13, low byte first, in units of 1e-7 degrees. Tag 5 becomes
    // 50000000 (0x02FAF080), stored as 80 F0 FA 02.
    for (int i = 0; i < 4; ++i) {
        bytes[10 + i] = static_cast<unsigned char>(longitude >> (8 * i));
    }
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

// A distinct, never dereferenced data pointer per offered frame.
void* dataOf(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

// Push leaves an accepted frame in the engine's queue as well as returning it; Make hands it to
// the caller alone.
enum class Path { Push, Make };

// Offers frame i through the chosen path; returns the frame when taken.
std::shared_ptr<InputFrame> offer(qvar::FrameEngine& engine, Path path, int i, int16_t yawUnits = 0) {
    // The size also differs from frame to frame, so mixing up the arguments of two offers would
    // show.
    const int32_t width = 640 + i;
    const int32_t height = 480 + i;
    if (path == Path::Make) {
        std::shared_ptr<InputFrame> frame;
        if (!engine.makeFrame(dataOf(i), width, height, telemetry(i, yawUnits), frame)) {
            EXPECT_EQ(frame, nullptr);
            return nullptr;
        }
        // This expects an empty queue, not an unchanged one, so Path::Make can only be used on an
        // engine that has nothing queued.
        EXPECT_EQ(engine.queuedFrames(), 0u) << "makeFrame must not queue";
        return frame;
    }
    // Comparing the count before and after works only while no other thread pops. Tests with a
    // worker thread running therefore call pushFrame directly.
    const std::size_t queued = engine.queuedFrames();
    std::shared_ptr<InputFrame> frame = engine.queueFrame(dataOf(i), width, height, telemetry(i, yawUnits));
    if (!frame) {
        EXPECT_EQ(engine.queuedFrames(), queued) << "a refused frame is not queued";
        return nullptr;
    }
    EXPECT_EQ(engine.queuedFrames(), queued + 1);
    return frame;
}

// Takes every queued frame, oldest first.
std::vector<std::shared_ptr<InputFrame>> drain(qvar::FrameEngine& engine) {
    std::vector<std::shared_ptr<InputFrame>> frames;
    // The count is read once and bounds the loop, because waitPop on an open, empty queue would
    // block the test.
    for (std::size_t n = engine.queuedFrames(); n > 0; --n) {
        frames.push_back(engine.waitPop());
    }
    return frames;
}

TEST(FrameEngine, StartsDisabledWithDecimationFiveAndNoDelayLine) {
    qvar::FrameEngine engine;
    EXPECT_FALSE(engine.enabled());
    EXPECT_EQ(engine.offered(), 0);
    EXPECT_EQ(engine.decimation(), 5);
    EXPECT_EQ(engine.depth(), 0);
    EXPECT_EQ(engine.queuedFrames(), 0u);
    EXPECT_FALSE(engine.closed());
    EXPECT_TRUE(engine.geoInfos().empty());
    for (const auto& filter : engine.filters()) {
        EXPECT_NE(filter, nullptr);
    }
    // Two separate objects, so samples given to one do not enter the other's history.
    EXPECT_NE(engine.filters()[0], engine.filters()[1]);
}

// One row of the intake table: the engine settings, the number of offers, and the result expected
// from them.
struct IntakeCase {
    const char* name;
    int32_t decimation;
    int32_t depth;
    int offeredFrames;
    // (offered frame, frame whose telemetry it carries), for every taken frame
    std::vector<std::pair<int, int>> taken;
    // Telemetry records still waiting after the last offer. In these rows that is depth - 1, since
    // a take uses up one record and the newest ones stay behind.
    std::size_t delayLineAfter;
};

// Names the row in failure messages.
void PrintTo(const IntakeCase& row, std::ostream* out) { *out << row.name; }

// Runs each row through both ways of offering, which must choose and pair frames alike.
class IntakeSequence : public ::testing::TestWithParam<std::tuple<IntakeCase, Path>> {};

TEST_P(IntakeSequence, TakesAndPairsFramesAsTheDecimationAndDelayLineSay) {
    const IntakeCase& sequence = std::get<0>(GetParam());
    const Path path = std::get<1>(GetParam());
    qvar::FrameEngine engine;
    engine.setDecimation(sequence.decimation);
    engine.setDepth(sequence.depth);
    engine.enable();

    std::vector<std::pair<int, int>> taken;
    for (int i = 0; i < sequence.offeredFrames; ++i) {
        const std::shared_ptr<InputFrame> frame = offer(engine, path, i);
        // Holds after skipped offers too: once the line reaches the depth, the same offer must
        // take a record out again.
        EXPECT_LT(engine.geoInfos().size(), static_cast<std::size_t>(sequence.depth));
        if (!frame) {
            continue;
        }
        EXPECT_EQ(frame->data, dataOf(i));
        EXPECT_EQ(frame->width, 640 + i);
        EXPECT_EQ(frame->height, 480 + i);
        // The image stays empty at intake; the frame carries only the pointer and the size.
        EXPECT_TRUE(frame->image.empty());
        // Longitude comes back as floating-point degrees, so it is rounded to recover the
        // whole-degree tag.
        taken.emplace_back(i, static_cast<int>(std::lround(frame->geo[qvar::kLongitude])));
    }
    EXPECT_EQ(taken, sequence.taken);
    // Offers skipped by the decimation and offers that only filled the delay line count as well.
    EXPECT_EQ(engine.offered(), sequence.offeredFrames);
    EXPECT_EQ(engine.geoInfos().size(), sequence.delayLineAfter);
    if (path == Path::Push) {
        const auto frames = drain(engine);
        ASSERT_EQ(frames.size(), sequence.taken.size());
        for (std::size_t k = 0; k < sequence.taken.size(); ++k) {
            EXPECT_EQ(frames[k]->data, dataOf(sequence.taken[k].first)) << "queue order";
        }
    }
}

// In DepthTwoPairsAcrossTakes, decimation 2 lets offers 0, 2, 4 and 6 through. Offer 0 only fills
// the delay line, then 2 carries record 0, 4 carries 2 and 6 carries 4, leaving record 6 behind.
// Skipped offers put nothing in the line; otherwise frame 2 would carry record 1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, IntakeSequence,
    ::testing::Combine(
        ::testing::Values(IntakeCase{"DecimationFive", 5, 1, 10, {{0, 0}, {5, 5}}, 0},
                          IntakeCase{"EveryFrameOwnTelemetry", 1, 1, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0},
                          IntakeCase{"DepthTwo", 1, 2, 4, {{1, 0}, {2, 1}, {3, 2}}, 1},
                          IntakeCase{"DepthThree", 1, 3, 5, {{2, 0}, {3, 1}, {4, 2}}, 2},
                          IntakeCase{"DepthTwoPairsAcrossTakes", 2, 2, 7, {{2, 0}, {4, 2}, {6, 4}}, 1}),
        ::testing::Values(Path::Push, Path::Make)),
    [](const ::testing::TestParamInfo<std::tuple<IntakeCase, Path>>& info) {
        // GoogleTest needs a unique name for each instance, so the path is appended to the row's
        // name.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Path::Push ? "Push" : "Make");
    });

TEST(FrameEngine, FiltersSeeOnlyTheTelemetryOfTakenFrames) {
    // The decimation stays at its initial five, which the expected mean depends on.
    qvar::FrameEngine engine;
    engine.setDepth(1);
    engine.enable();
    // Yaw = frame index: 50 offered frames, of which 0, 5, ..., 45 are taken.
    std::shared_ptr<InputFrame> last;
    for (int i = 0; i < 50; ++i) {
        if (auto frame = offer(engine, Path::Push, i, static_cast<int16_t>(i))) {
            last = frame;
        }
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->data, dataOf(45));
    // The mean of the ten taken yaws (22.5), not of the last ten offered (40.5).
    EXPECT_NEAR(last->geo[qvar::kYaw], 22.5e-4, 1e-15);
}

TEST(FrameEngine, DisabledIntakeNeitherCountsNorConverts) {
    qvar::FrameEngine engine;
    engine.setDepth(1);
    engine.enable();
    for (int i = 0; i < 3; ++i) {
        offer(engine, Path::Push, i);
    }
    ASSERT_EQ(engine.offered(), 3);
    ASSERT_EQ(engine.queuedFrames(), 1u);

    engine.disable();
    // Twelve offers span more than two decimation periods, so if the disabled engine still counted
    // them, some would be taken.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(engine.pushFrame(dataOf(i), 1, 1, telemetry(i, 1000)));
        std::shared_ptr<InputFrame> frame;
        EXPECT_FALSE(engine.makeFrame(dataOf(i), 1, 1, telemetry(i, 1000), frame));
        EXPECT_EQ(frame, nullptr);
    }
    EXPECT_EQ(engine.offered(), 3);
    EXPECT_EQ(engine.queuedFrames(), 1u);

    // Counting resumes at 3: offers 3 and 4 are skipped, 5 is taken, and its
    // yaw passes the filter unsmoothed because the filter has seen one sample.
    engine.enable();
    EXPECT_EQ(offer(engine, Path::Push, 3), nullptr);
    EXPECT_EQ(offer(engine, Path::Push, 4), nullptr);
    const std::shared_ptr<InputFrame> frame = offer(engine, Path::Push, 5, 7);
    ASSERT_NE(frame, nullptr);
    // Compared exactly because no averaging is expected yet; a mean with offer 0's yaw of 0 would
    // give 3.5e-4.
    EXPECT_EQ(frame->geo[qvar::kYaw], 7e-4);
    EXPECT_EQ(engine.offered(), 6);
}

TEST(FrameEngine, PushFrameWakesAWaitingWorker) {
    qvar::FrameEngine engine;
    engine.setDecimation(1);
    engine.setDepth(1);
    engine.enable();

    std::shared_ptr<InputFrame> received;
    std::thread worker([&] { received = engine.waitPop(); });
    // Give the worker time to block in waitPop; it returns a frame either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(engine.pushFrame(dataOf(9), 1920, 1080, telemetry(9)));
    // The join must come before `received` is read, since the worker writes it without a lock.
    worker.join();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->data, dataOf(9));
    EXPECT_EQ(engine.queuedFrames(), 0u);
}

TEST(FrameEngine, CloseWakesTheWaiterReleasesTheQueueAndRefusesUntilOpened) {
    qvar::FrameEngine engine;
    engine.setDecimation(1);
    engine.setDepth(1);
    engine.enable();

    // Observes the frame without owning it. Once the inner scope drops the local pointer, only the
    // queue keeps the frame alive.
    std::weak_ptr<InputFrame> queued;
    {
        const std::shared_ptr<InputFrame> frame = offer(engine, Path::Push, 0);
        ASSERT_NE(frame, nullptr);
        queued = frame;
    }
    ASSERT_FALSE(queued.expired());
    {
        // The returned container now owns the frames, so it must go out of scope before the expiry
        // check below.
        const auto released = engine.close();
        ASSERT_EQ(released.size(), 1u) << "a closed queue gives up its frames unprocessed";
        EXPECT_EQ(released.front()->data, dataOf(0));
    }
    EXPECT_TRUE(engine.closed());
    EXPECT_TRUE(queued.expired()) << "the queue keeps no reference to them";
    EXPECT_EQ(engine.queuedFrames(), 0u);

    // A closed queue refuses before anything is counted or converted.
    EXPECT_FALSE(engine.pushFrame(dataOf(1), 1, 1, telemetry(1)));
    EXPECT_EQ(engine.offered(), 1);
    EXPECT_EQ(engine.waitPop(), nullptr) << "a closed queue never blocks";

    // Opening is enough to resume: the engine is still enabled and keeps its decimation and depth.
    engine.open();
    EXPECT_FALSE(engine.closed());
    std::shared_ptr<InputFrame> received;
    std::thread worker([&] { received = engine.waitPop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(engine.pushFrame(dataOf(2), 1, 1, telemetry(2)));
    worker.join();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->data, dataOf(2));

    // Starts as a non-null frame, so the null found after the join must have come from waitPop.
    received = std::make_shared<InputFrame>();
    std::thread waiting([&] { received = engine.waitPop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(engine.close().empty());
    waiting.join();
    EXPECT_EQ(received, nullptr) << "close releases a worker waiting for frames";
}

TEST(FrameEngine, FullQueueRefusesAndLosesNothingAlreadyQueued) {
    qvar::FrameEngine engine;
    engine.setDecimation(1);
    engine.setDepth(1);
    engine.enable();
    constexpr int kCapacity = static_cast<int>(qvar::FrameEngine::kQueueCapacity);
    for (int i = 0; i < kCapacity; ++i) {
        ASSERT_NE(offer(engine, Path::Push, i, static_cast<int16_t>(i)), nullptr) << "frame " << i;
    }
    EXPECT_FALSE(engine.pushFrame(dataOf(kCapacity), 1, 1, telemetry(kCapacity, 30000)));
    EXPECT_FALSE(engine.hasRoom());
    EXPECT_EQ(engine.queuedFrames(), qvar::FrameEngine::kQueueCapacity);
    EXPECT_EQ(engine.offered(), kCapacity) << "a refused frame is not counted";

    // Once the worker has taken a frame there is room again, and the filters
    // have not seen the refused frame's telemetry.
    const std::shared_ptr<InputFrame> oldest = engine.waitPop();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->data, dataOf(0));
    // The index skips the refused offer but the yaw continues from the last accepted one, so the
    // filter's window holds consecutive values.
    const std::shared_ptr<InputFrame> next =
        offer(engine, Path::Push, kCapacity + 1, static_cast<int16_t>(kCapacity));
    ASSERT_NE(next, nullptr);
    // The mean of the yaws 247 ... 256 (1e-4 rad); the refused 30000 would
    // have pulled it far up.
    EXPECT_NEAR(next->geo[qvar::kYaw], 251.5e-4, 1e-15);

    // The new frame filled the slot freed by the pop, so the queue is full again and now starts
    // with offer 1.
    const auto frames = drain(engine);
    ASSERT_EQ(frames.size(), qvar::FrameEngine::kQueueCapacity);
    for (int i = 1; i < kCapacity; ++i) {
        ASSERT_EQ(frames[i - 1]->data, dataOf(i)) << "queue order";
    }
    EXPECT_EQ(frames.back()->data, dataOf(kCapacity + 1));
}

TEST(FrameEngine, QueuedFrameKeepsThePointerOfAFreedBuffer) {
    qvar::FrameEngine engine;
    engine.setDecimation(1);
    engine.setDepth(1);
    engine.enable();
    auto buffer = std::make_unique<unsigned char[]>(1920 * 1080 * 3);
    void* data = buffer.get();
    ASSERT_TRUE(engine.pushFrame(data, 1920, 1080, telemetry(1)));
    // Frees the pixels while the frame is queued. The pop must still return the same address, so
    // queueing neither owns the buffer nor reads it later.
    buffer.reset();
    ASSERT_EQ(engine.queuedFrames(), 1u);
    EXPECT_EQ(engine.waitPop()->data, data);
}

TEST(FrameEngine, LoweredDepthPairsWithTheNewestRecords) {
    qvar::FrameEngine engine;
    engine.setDecimation(1);
    engine.setDepth(3);
    engine.enable();
    // With depth 3 these two offers only fill the delay line and yield no frame.
    offer(engine, Path::Push, 0);
    offer(engine, Path::Push, 1);
    ASSERT_EQ(engine.geoInfos().size(), 2u);
    engine.setDepth(1);
    // The line briefly holds records 0, 1 and 2. Depth 1 drops the older two, so the frame gets
    // its own telemetry instead of record 0.
    const std::shared_ptr<InputFrame> frame = offer(engine, Path::Push, 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(std::lround(frame->geo[qvar::kLongitude]), 2);
    EXPECT_TRUE(engine.geoInfos().empty());
}

TEST(FrameEngine, DepthZeroNeverMakesAFrameNorGrowsTheDelayLine) {
    // The depth is left at its initial 0, so the engine is enabled and counting but cannot pair a
    // frame with telemetry.
    qvar::FrameEngine engine;
    engine.setDecimation(1);
    engine.enable();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(offer(engine, Path::Push, i), nullptr);
    }
    EXPECT_TRUE(engine.geoInfos().empty());
    EXPECT_EQ(engine.offered(), 100);
}

TEST(FrameEngine, DecimationZeroTakesEveryFrame) {
    qvar::FrameEngine engine;
    // Zero cannot serve as a divisor when choosing frames, so it has to behave like a decimation
    // of one.
    engine.setDecimation(0);
    engine.setDepth(1);
    engine.enable();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(offer(engine, Path::Make, i), nullptr);
    }
}

TEST(FrameEngine, OfferedCountWrapsToZeroInsteadOfOverflowing) {
    qvar::FrameEngine engine;
    engine.setDepth(1);
    engine.enable();
    qvar::FrameEngineTestAccess::setOffered(engine, std::numeric_limits<int32_t>::max());
    // 2147483647 % 5 == 2: skipped.
    EXPECT_EQ(offer(engine, Path::Push, 0), nullptr);
    // The skipped offer still advances the count, from the largest int32_t to 0 and not to a
    // negative number.
    EXPECT_EQ(engine.offered(), 0);
    // Count 0 is a multiple of five, so this offer is taken, only three offers after count
    // 2147483645 would have been.
    EXPECT_NE(offer(engine, Path::Push, 1), nullptr);
    EXPECT_EQ(engine.offered(), 1);
}

}  // namespace
