#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qv_ar_engine/Klv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvar::klv::UasDatalinkSet;

// The scan as the plain definition states it: at every key try the decoder,
// take the packet when it decodes, else go on one byte later.
qvar::klv::BufferScan referenceScan(const Bytes& buffer) {
    qvar::klv::BufferScan scan;
    std::size_t position = 0;
    const auto& key = qvar::klv::kUasDatalinkKey;
    while (position < buffer.size()) {
        if (buffer.size() - position >= key.size() &&
            std::equal(key.begin(), key.end(), buffer.begin() + static_cast<std::ptrdiff_t>(position))) {
            const auto packet = qvar::klv::decodeUasDatalinkSet(buffer.data() + position, buffer.size() - position);
            if (packet.status == qvar::klv::DecodeStatus::kOk) {
                scan.sets.push_back(packet.set);
                scan.packets.push_back({position, packet.size});
                position += packet.size;
                continue;
            }
            ++scan.rejected;
        }
        ++scan.otherBytes;
        ++position;
    }
    return scan;
}

Bytes packetWithHeading(double heading, std::uint64_t time) {
    UasDatalinkSet set;
    set.timestamp = time;
    set.platformHeading = heading;
    set.sensorLatitude = 47.0;
    set.sensorLongitude = 11.0;
    return qvar::klv::encodeUasDatalinkSet(set);
}

void expectSameScan(const Bytes& buffer, const std::string& what) {
    // An exact-size copy, so that the sanitizers see any read past the end.
    const Bytes copy(buffer);
    const qvar::klv::BufferScan expected = referenceScan(copy);
    const qvar::klv::BufferScan actual = qvar::klv::scanUasDatalinkSets(copy.data(), copy.size());
    ASSERT_EQ(actual.sets.size(), expected.sets.size()) << what;
    EXPECT_EQ(actual.rejected, expected.rejected) << what;
    EXPECT_EQ(actual.otherBytes, expected.otherBytes) << what;
    ASSERT_EQ(actual.packets.size(), expected.packets.size()) << what;
    for (std::size_t i = 0; i < expected.sets.size(); ++i) {
        EXPECT_EQ(actual.packets[i].offset, expected.packets[i].offset) << what;
        EXPECT_EQ(actual.packets[i].size, expected.packets[i].size) << what;
        EXPECT_EQ(actual.sets[i].platformHeading, expected.sets[i].platformHeading) << what;
        EXPECT_EQ(actual.sets[i].timestamp, expected.sets[i].timestamp) << what;
    }
}

// A stream of packets with a cut-short one, padding and a nested packet
// inside another's value: the kinds of damage a scan meets.
Bytes damagedStream() {
    Bytes buffer;
    for (int i = 0; i < 6; ++i) {
        const Bytes packet = packetWithHeading(10.0 * i, 1000u + i);
        if (i == 2) {
            buffer.insert(buffer.end(), packet.begin(), packet.begin() + 20);  // cut short
        } else {
            buffer.insert(buffer.end(), packet.begin(), packet.end());
        }
        buffer.push_back(0x00);
    }
    // A packet carried inside an unknown item of another packet.
    const Bytes inner = packetWithHeading(123.0, 77);
    Bytes items = {0x7F, static_cast<std::uint8_t>(inner.size())};
    items.insert(items.end(), inner.begin(), inner.end());
    Bytes outer(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    outer.push_back(static_cast<std::uint8_t>(items.size()));
    outer.insert(outer.end(), items.begin(), items.end());  // no checksum: refused, the inner one found
    buffer.insert(buffer.end(), outer.begin(), outer.end());
    return buffer;
}

TEST(UasDatalinkSetScan, TakesThePacketsTheDecoderTakesInADamagedStream) {
    const Bytes buffer = damagedStream();
    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(buffer.data(), buffer.size());
    ASSERT_EQ(scan.sets.size(), 6u);  // five whole packets and the nested one
    const Bytes inner = packetWithHeading(123.0, 77);
    EXPECT_EQ(scan.sets.back().platformHeading,
              qvar::klv::decodeUasDatalinkSet(inner.data(), inner.size()).set.platformHeading);
    EXPECT_EQ(scan.sets.back().timestamp, std::optional<std::uint64_t>(77));
    EXPECT_EQ(scan.rejected, 2u);
    expectSameScan(buffer, "damaged stream");
}

TEST(UasDatalinkSetScan, AgreesWithTheDecoderAtEveryKeyUnderRandomDamage) {
    std::mt19937 random(20270102);
    const Bytes base = damagedStream();
    std::size_t sets = 0, rejected = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Bytes buffer = base;
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = random() % buffer.size();
            switch (random() % 4) {
                case 0: buffer[at] = static_cast<std::uint8_t>(random()); break;
                case 1: buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(at)); break;
                case 2: {  // a copy of the key somewhere, as a packet inside a value
                    const auto& key = qvar::klv::kUasDatalinkKey;
                    buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(at), key.begin(), key.end());
                    break;
                }
                default: buffer.resize(at + 1); break;
            }
            if (buffer.empty()) buffer.push_back(0);
        }
        expectSameScan(buffer, "trial " + std::to_string(trial));
        if (HasFatalFailure()) return;
        const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(buffer.data(), buffer.size());
        sets += scan.sets.size();
        rejected += scan.rejected;
    }
    // The damage leaves both kinds many times.
    EXPECT_GT(sets, 500u);
    EXPECT_GT(rejected, 400u);
}

// Keys nested one inside the other, each declaring a length to the buffer's
// end, over a run of empty unknown items that ends in a checksum item: every
// walk meets the same chain of items, and the checksums must still be judged
// one by one (one of them is right).
Bytes nestedLyingPackets(std::size_t keys, std::size_t fillerItems) {
    const auto& key = qvar::klv::kUasDatalinkKey;
    Bytes buffer;
    for (std::size_t i = 0; i < keys; ++i) {
        buffer.insert(buffer.end(), key.begin(), key.end());
        buffer.insert(buffer.end(), {0x84, 0, 0, 0, 0});  // the length is filled in below
    }
    for (std::size_t i = 0; i < fillerItems; ++i) buffer.insert(buffer.end(), {0x7F, 0x00});
    buffer.insert(buffer.end(), {0x01, 0x02, 0x00, 0x00});
    const std::size_t headerSize = key.size() + 5;
    for (std::size_t i = 0; i < keys; ++i) {
        // From after this key's length to the buffer's end; the nested keys
        // are read as items (tag 6, length 14, ...).
        const std::size_t length = buffer.size() - (i + 1) * headerSize;
        for (std::size_t b = 0; b < 4; ++b) {
            buffer[i * headerSize + key.size() + 1 + b] = static_cast<std::uint8_t>(length >> (8 * (3 - b)));
        }
    }
    // The last key's checksum is made right.
    const std::size_t last = (keys - 1) * headerSize;
    const std::uint16_t sum = qvar::klv::klvChecksum(buffer.data() + last, buffer.size() - 2 - last);
    buffer[buffer.size() - 2] = static_cast<std::uint8_t>(sum >> 8);
    buffer[buffer.size() - 1] = static_cast<std::uint8_t>(sum);
    return buffer;
}

TEST(UasDatalinkSetScan, NestedPacketsThatLieAboutTheirLengthsScanAsTheDecoderSays) {
    const Bytes buffer = nestedLyingPackets(40, 300);
    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(buffer.data(), buffer.size());
    expectSameScan(buffer, "nested keys");
    EXPECT_EQ(scan.sets.size(), 1u);
    EXPECT_GE(scan.rejected, 1u);
}

// Packets of thousands of items are taken and refused alike, however long the
// walk over them.
TEST(UasDatalinkSetScan, PacketsOfThousandsOfItemsScanAsTheDecoderSays) {
    Bytes items;
    for (int i = 0; i < 3000; ++i) items.insert(items.end(), {0x7F, 0x00});
    items.insert(items.end(), {0x05, 0x02, 0x12, 0x34});
    Bytes longPacket(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    const std::size_t length = items.size() + 4;
    longPacket.insert(longPacket.end(), {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    longPacket.insert(longPacket.end(), items.begin(), items.end());
    longPacket.insert(longPacket.end(), {0x01, 0x02});
    const std::uint16_t sum = qvar::klv::klvChecksum(longPacket.data(), longPacket.size());
    longPacket.push_back(static_cast<std::uint8_t>(sum >> 8));
    longPacket.push_back(static_cast<std::uint8_t>(sum));

    const Bytes after = packetWithHeading(45.0, 9);
    Bytes buffer = longPacket;
    buffer.insert(buffer.end(), after.begin(), after.end());
    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(buffer.data(), buffer.size());
    ASSERT_EQ(scan.sets.size(), 2u);
    EXPECT_EQ(scan.rejected, 0u);
    EXPECT_EQ(scan.packets[0].size, longPacket.size());
    expectSameScan(buffer, "a long packet");

    Bytes broken = buffer;
    broken[longPacket.size() - 1] ^= 0x01;  // the long packet's checksum
    expectSameScan(broken, "a long packet with a wrong checksum");
    expectSameScan(nestedLyingPackets(30, 3000), "nested keys over thousands of items");
}

}  // namespace
