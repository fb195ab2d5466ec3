/*
 * Checks which packet's telemetry and detections KlvTrack gives a video frame, without needing a
 * video. The tests encode packets, feed them to add with a stream number, an optional time and a
 * file position, and then ask telemetryFor with a frame's time and position. Headings and target
 * ids serve as markers: the value that comes back tells which packet was chosen. The cases cover
 * pairing by time, by position and by time stamp, the age limit, the choice between streams, and
 * packets that are damaged or lack a position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "overlay/input/KlvTrack.h"
#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvVmti.h"

namespace {

// The fields besides the heading are fixed. They give the packet a sensor position, without which
// it could not annotate a frame.
std::vector<std::uint8_t> packetWithHeading(double heading) {
    qvar::klv::UasDatalinkSet set;
    set.platformHeading = heading;
    set.sensorLatitude = 47.0;
    set.sensorLongitude = 11.0;
    set.sensorTrueAltitude = 500.0;
    set.frameCenterElevation = 30.0;
    set.horizontalFieldOfView = 60.0;
    return qvar::klv::encodeUasDatalinkSet(set);
}

void addTimed(overlay::KlvTrack& track, double time, double heading) {
    const std::vector<std::uint8_t> packet = packetWithHeading(heading);
    // File position -1 goes with a timed packet here, so the time alone has to pair it with a
    // frame.
    track.add(0, time, -1, time, packet.data(), packet.size());
}

// Gives -1.0 when there is no telemetry, a value none of the test headings takes. Rounding removes
// the small error a heading picks up when it is packed as a scaled integer, so the tests can
// compare with whole degrees. Telemetry that is present must have a heading.
double headingOf(const std::optional<overlay::KlvTrack::Telemetry>& telemetry) {
    return telemetry ? std::round(*telemetry->set.platformHeading) : -1.0;
}

TEST(KlvTrack, FrameTakesTheLatestPacketAtOrBeforeItsTime) {
    overlay::KlvTrack track;
    addTimed(track, 0.0, 10.0);
    addTimed(track, 0.2, 20.0);
    addTimed(track, 0.4, 30.0);
    EXPECT_EQ(headingOf(track.telemetryFor(0.1, -1)), 10.0);
    // A packet at exactly the frame's time already counts, while a frame at -0.1, before the first
    // packet, gets nothing.
    EXPECT_EQ(headingOf(track.telemetryFor(0.2, -1)), 20.0);
    EXPECT_EQ(headingOf(track.telemetryFor(0.45, -1)), 30.0);
    EXPECT_EQ(headingOf(track.telemetryFor(-0.1, -1)), -1.0);
}

TEST(KlvTrack, TelemetryOlderThanASecondIsNotUsed) {
    overlay::KlvTrack track;
    addTimed(track, 0.0, 10.0);
    // The limit is inclusive: a packet exactly 1.0 s old still serves, one 1.05 s old does not.
    EXPECT_EQ(headingOf(track.telemetryFor(1.0, -1)), 10.0);
    EXPECT_EQ(headingOf(track.telemetryFor(1.05, -1)), -1.0);
}

TEST(KlvTrack, UntimedPacketsGoByFilePosition) {
    overlay::KlvTrack track;
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> packet = packetWithHeading(10.0 * (i + 1));
        track.add(0, std::nullopt, 1000 * i, 0.1 * i, packet.data(), packet.size());
    }
    // The packets lie at positions 0, 1000 and 2000. A frame at 500 takes the first, one at 1000
    // already the second, and one far behind them the last.
    EXPECT_EQ(headingOf(track.telemetryFor(0.05, 500)), 10.0);
    EXPECT_EQ(headingOf(track.telemetryFor(0.15, 1000)), 20.0);
    EXPECT_EQ(headingOf(track.telemetryFor(0.25, 99999)), 30.0);
    EXPECT_FALSE(track.timed());
}

TEST(KlvTrack, OtherStreamsAndBrokenPacketsAreCountedApart) {
    overlay::KlvTrack track;
    const std::vector<std::uint8_t> other = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01, 0x0E,
                                             0x01, 0x03, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00};
    track.add(3, 0.0, -1, 0.0, other.data(), other.size());
    EXPECT_FALSE(track.stream().has_value());
    addTimed(track, 0.0, 10.0);
    std::vector<std::uint8_t> broken = packetWithHeading(20.0);
    // Index 20 lies past the 16-byte key, so the packet is still recognised as a local set, but
    // the flipped bit no longer fits its checksum.
    broken[20] ^= 0x01;
    track.add(0, 0.1, -1, 0.1, broken.data(), broken.size());
    // A later stream with as many records and times does not take over.
    const std::vector<std::uint8_t> later = packetWithHeading(40.0);
    track.add(3, 0.2, -1, 0.2, later.data(), later.size());
    EXPECT_EQ(track.stream(), std::optional<int>(0));
    // The two are the good and the broken packet of stream 0: a rejected packet counts as read
    // too, while those of stream 3 count in neither number.
    EXPECT_EQ(track.packetsRead(), 2u);
    EXPECT_EQ(track.packetsRejected(), 1u);
    // The frame falls back to the packet at 0.0, because the one at 0.1 was rejected and the one
    // at 0.2 belongs to the stream not chosen.
    EXPECT_EQ(headingOf(track.telemetryFor(0.3, -1)), 10.0);
}

TEST(KlvTrack, PacketWithoutPositionAnnotatesNothing) {
    overlay::KlvTrack track;
    addTimed(track, 0.0, 10.0);
    qvar::klv::UasDatalinkSet noPosition;
    noPosition.platformHeading = 15.0;
    const std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkSet(noPosition);
    track.add(0, 0.1, -1, 0.1, packet.data(), packet.size());
    // The packet at 0.1 is valid and the latest, so it decides: the track does not reach back to
    // the position at 0.0, although that is only 0.15 s old.
    EXPECT_FALSE(track.telemetryFor(0.15, -1).has_value());
    EXPECT_EQ(track.packetsRejected(), 0u);
}

}  // namespace

namespace {

// Without a position the packet holds just a stamp and a heading, which is valid but makes no
// telemetry record.
std::vector<std::uint8_t> stampedPacket(double heading, std::uint64_t microseconds, bool withPosition = true) {
    qvar::klv::UasDatalinkSet set;
    set.timestamp = microseconds;
    set.platformHeading = heading;
    if (withPosition) {
        set.sensorLatitude = 47.0;
        set.sensorLongitude = 11.0;
        set.sensorTrueAltitude = 500.0;
        set.frameCenterElevation = 30.0;
        set.horizontalFieldOfView = 60.0;
    }
    return qvar::klv::encodeUasDatalinkSet(set);
}

TEST(KlvTrack, UntimedPacketsAheadOfTheVideoGoByTheirPrecisionTimeStamps) {
    overlay::KlvTrack track;
    // All read before any frame, at one file position: only their stamps
    // tell them apart.
    for (int i = 0; i < 4; ++i) {
        const std::vector<std::uint8_t> packet = stampedPacket(10.0 * i, 1700000000000000ull + i * 40000ull);
        const std::optional<double> offset = track.add(0, std::nullopt, 0, 0.0, packet.data(), packet.size());
        ASSERT_TRUE(offset.has_value());
        // The offset counts in seconds from the first stamp: packet 3 is 120000 microseconds
        // later, which gives 0.12.
        EXPECT_NEAR(*offset, 0.04 * i, 1e-9);
    }
    // The first frame is shown at 1.4 s (a muxer's start): stamps count from there.
    for (int i = 0; i < 4; ++i) {
        // The third argument is the first frame's time, to which the stamp offsets are added:
        // packet 2 falls at 1.4 + 0.08 = 1.48 s and gives heading 20.
        EXPECT_EQ(headingOf(track.telemetryFor(1.4 + 0.04 * i, 5000, 1.4)), 10.0 * i) << i;
    }
    // Without the first frame's time the position decides: the last packet.
    EXPECT_EQ(headingOf(track.telemetryFor(0.5, 5000)), 30.0);
}

TEST(KlvTrack, TheStreamThatMakesRecordsWinsTimedBeforeUntimedThenTheMostRecords) {
    // The first fields describe stream 1 and the second ones stream 2, whose packets can all make
    // records. expected is the number of the stream that must win.
    struct Case {
        const char* name;
        bool firstTimed;
        bool firstMakesRecords;
        int firstPackets;
        bool secondTimed;
        int secondPackets;
        int expected;
    };
    const Case cases[] = {
        {"a stream of time stamps only loses", true, false, 3, true, 3, 2},
        {"timed before untimed", false, true, 3, true, 2, 2},
        {"the most records", true, true, 2, true, 3, 2},
        {"equals: the first", true, true, 3, true, 3, 1},
        {"timed first stays before untimed", true, true, 1, false, 3, 1},
    };
    for (const Case& c : cases) {
        overlay::KlvTrack track;
        for (int i = 0; i < c.firstPackets; ++i) {
            // Headings from 100 mark stream 1 and those from 200 stream 2, so the telemetry itself
            // shows which stream was used.
            const std::vector<std::uint8_t> packet = stampedPacket(100.0 + i, 1000 + i, c.firstMakesRecords);
            track.add(1, c.firstTimed ? std::optional<double>(0.1 * i) : std::nullopt, 100 * i, 0.1 * i,
                      packet.data(), packet.size());
        }
        for (int i = 0; i < c.secondPackets; ++i) {
            const std::vector<std::uint8_t> packet = stampedPacket(200.0 + i, 1000 + i);
            track.add(2, c.secondTimed ? std::optional<double>(0.1 * i) : std::nullopt, 100 * i + 50, 0.1 * i,
                      packet.data(), packet.size());
        }
        EXPECT_EQ(track.stream(), std::optional<int>(c.expected)) << c.name;
        // Both streams count as local set streams, even one whose packets make no record.
        EXPECT_EQ(track.localSetStreams(), 2u) << c.name;
        // The frame lies behind all packets in time and position. A lone timed packet at 0.0 is
        // then exactly 1.0 s old, which the age limit still admits.
        const double heading = headingOf(track.telemetryFor(1.0, 100000, 0.0));
        EXPECT_EQ(heading >= 200.0 ? 2 : 1, c.expected) << c.name;
    }
}

// Detections with a target whose id tells the packet apart.
qvar::klv::VmtiSet detectionsWithId(std::uint64_t id) {
    qvar::klv::VmtiSet set;
    set.frameWidth = 640;
    set.frameHeight = 360;
    qvar::klv::VmtiTarget target;
    target.id = id;
    // A corner is stored as one pixel number counted along the rows, so the frame width is needed
    // to work it out.
    target.boundaryTopLeft = qvar::klv::pixelNumberOf({10, 10}, 640);
    target.boundaryBottomRight = qvar::klv::pixelNumberOf({20, 30}, 640);
    set.targets.push_back(target);
    return set;
}

// Gives 0 when telemetry, detections or targets are missing. The ids in these tests are therefore
// never 0.
std::uint64_t detectionIdOf(const std::optional<overlay::KlvTrack::Telemetry>& telemetry) {
    if (!telemetry || !telemetry->vmti || telemetry->vmti->targets.empty()) return 0;
    return telemetry->vmti->targets[0].id;
}

TEST(KlvTrack, DetectionsNestedInTheLocalSetGoWithItsFrame) {
    overlay::KlvTrack track;
    const std::vector<std::uint8_t> base = packetWithHeading(10.0);
    // The packet is taken apart and encoded again instead of having bytes appended, since its
    // length and checksum depend on all its items.
    std::vector<qvar::klv::KlvItem> items = qvar::klv::decodeUasDatalinkItems(base.data(), base.size()).items.items;
    items.push_back(qvar::klv::uasVmtiItem(detectionsWithId(41)));
    const std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkItems(items);
    track.add(0, 0.0, -1, 0.0, packet.data(), packet.size());
    addTimed(track, 0.2, 20.0);
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.1, -1)), 41u);
    // The next packet carries none: its frame has none.
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.3, -1)), 0u);
}

TEST(KlvTrack, DetectionsOfTheirOwnStreamArePairedByTime) {
    overlay::KlvTrack track;
    for (int i = 0; i < 4; ++i) {
        addTimed(track, i * 0.2, 10.0 * i);
        const std::vector<std::uint8_t> vmti = qvar::klv::encodeVmtiPacket(detectionsWithId(100 + i));
        // Detections come 0.1 s after each telemetry packet, at 0.1, 0.3, 0.5 and 0.7 with ids 100
        // to 103. A frame at 0.35 thus pairs telemetry from 0.2 with detections from 0.3.
        track.add(1, i * 0.2 + 0.1, -1, i * 0.2 + 0.1, vmti.data(), vmti.size());
    }
    EXPECT_EQ(track.vmtiStream(), 1);
    EXPECT_EQ(track.stream(), 0);
    EXPECT_EQ(track.packetsRejected(), 0u);
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.05, -1)), 0u);  // before the first
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.1, -1)), 100u);
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.35, -1)), 101u);
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.6, -1)), 102u);
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.7, -1)), 103u);
}

TEST(KlvTrack, DetectionsOlderThanASecondAreNotUsed) {
    overlay::KlvTrack track;
    const std::vector<std::uint8_t> vmti = qvar::klv::encodeVmtiPacket(detectionsWithId(5));
    track.add(1, 0.0, -1, 0.0, vmti.data(), vmti.size());
    addTimed(track, 0.0, 10.0);
    // Fresh telemetry at both times asked for leaves the age of the detections to decide: at 0.9 s
    // they still serve, at 1.5 s they are too old.
    addTimed(track, 0.9, 20.0);
    addTimed(track, 1.5, 30.0);
    EXPECT_EQ(detectionIdOf(track.telemetryFor(0.9, -1)), 5u);
    EXPECT_EQ(detectionIdOf(track.telemetryFor(1.5, -1)), 0u);
}

}  // namespace
