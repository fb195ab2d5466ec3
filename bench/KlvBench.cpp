// Costs of the KLV telemetry path a host pays per video frame: decoding one
// typical UAS Datalink Local Set packet of about 30 items, converting the set
// into a telemetry record, and both together as a video's KLV data packet
// goes through them (scan, decode, convert); decoding every item of a packet
// that carries the tracker's 20 detections (VMTI), nested or as a packet of
// its own; and the scan of a large buffer, plain or crafted against it.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvVmti.h"

namespace {

using qvar::klv::UasDatalinkSet;

// A packet as a gimbal camera writes one per frame: the items the conversion
// reads plus the usual others (mission text, platform designation, speeds,
// target width, corner offsets), about 30 items.
std::vector<std::uint8_t> typicalPacket() {
    UasDatalinkSet set;
    set.timestamp = 1700000000000000ull;
    set.version = 17;
    set.platformHeading = 159.97;
    set.platformPitch = -0.43;
    set.platformRoll = 3.4;
    set.sensorLatitude = 47.2653878;
    set.sensorLongitude = 11.3961448;
    set.sensorTrueAltitude = 378.78;
    set.horizontalFieldOfView = 73.7;
    set.verticalFieldOfView = 41.5;
    set.sensorRelativeAzimuth = 10.0;
    set.sensorRelativeElevation = -37.0;
    set.sensorRelativeRoll = 0.0;
    set.slantRange = 512.0;
    set.frameCenterLatitude = 47.27;
    set.frameCenterLongitude = 11.40;
    set.frameCenterElevation = 30.0;
    set.sensorEllipsoidHeight = 425.0;
    set.frameCenterEllipsoidHeight = 77.0;
    set.platformPitchFullRange = -0.43;
    set.platformRollFullRange = 3.4;
    std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkSet(set);
    // Items the decoder skips, inserted after the key and length, with the
    // length and checksum made right again.
    const std::vector<std::uint8_t> others = {
        0x03, 0x07, 'M', 'I', 'S', 'S', 'I', 'O', 'N',  // mission id
        0x0A, 0x05, 'Q', 'V', 'A', 'R', '1',            // platform designation
        0x0B, 0x03, 'E', 'O', 'N',                      // image source sensor
        0x0C, 0x06, 'W', 'G', 'S', '-', '8', '4',       // image coordinate system
        0x08, 0x01, 0x93,                               // true airspeed
        0x09, 0x01, 0x9F,                               // indicated airspeed
        0x16, 0x02, 0x00, 0x00,                         // target width
        0x1A, 0x02, 0x12, 0x34,                         // corner offsets
        0x1B, 0x02, 0x12, 0x34,
        0x1C, 0x02, 0x12, 0x34,
    };
    const std::size_t bodyStart = 17;  // key and a one-byte length
    std::vector<std::uint8_t> items(packet.begin() + bodyStart, packet.end() - 4);
    items.insert(items.begin(), others.begin(), others.end());
    std::vector<std::uint8_t> rebuilt(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    const std::size_t length = items.size() + 4;
    rebuilt.push_back(0x81);
    rebuilt.push_back(static_cast<std::uint8_t>(length));
    rebuilt.insert(rebuilt.end(), items.begin(), items.end());
    rebuilt.push_back(0x01);
    rebuilt.push_back(0x02);
    const std::uint16_t sum = qvar::klv::klvChecksum(rebuilt.data(), rebuilt.size());
    rebuilt.push_back(static_cast<std::uint8_t>(sum >> 8));
    rebuilt.push_back(static_cast<std::uint8_t>(sum));
    return rebuilt;
}

void BM_KlvDecodeTypicalPacket(benchmark::State& state) {
    const std::vector<std::uint8_t> packet = typicalPacket();
    if (qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size()).status != qvar::klv::DecodeStatus::kOk) {
        state.SkipWithError("the typical packet does not decode");
        return;
    }
    for (auto _ : state) {
        qvar::klv::DecodedPacket decoded = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_KlvDecodeTypicalPacket);

void BM_KlvToTelemetryRecord(benchmark::State& state) {
    const std::vector<std::uint8_t> packet = typicalPacket();
    const UasDatalinkSet set = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size()).set;
    for (auto _ : state) {
        auto record = qvar::klv::toTelemetryRecord(set);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_KlvToTelemetryRecord);

void BM_KlvScanDecodeAndConvert(benchmark::State& state) {
    const std::vector<std::uint8_t> packet = typicalPacket();
    for (auto _ : state) {
        const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(packet.data(), packet.size());
        auto record = qvar::klv::toTelemetryRecord(scan.sets.front());
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_KlvScanDecodeAndConvert);

}  // namespace

namespace {

// A buffer of size bytes: typical packets one after the other, as a long
// recording's KLV track.
std::vector<std::uint8_t> plainBuffer(std::size_t size) {
    const std::vector<std::uint8_t> packet = typicalPacket();
    std::vector<std::uint8_t> buffer;
    buffer.reserve(size);
    while (buffer.size() + packet.size() <= size) buffer.insert(buffer.end(), packet.begin(), packet.end());
    buffer.resize(size, 0x00);
    return buffer;
}

// A buffer of size bytes made to cost a scan that restarts after every
// refused packet and walks it again: a thousand keys nested one inside the
// other, each declaring a length to the buffer's end, each skipping the later
// keys with one unknown item and then walking the same long run of empty
// unknown items, which ends without a checksum.
std::vector<std::uint8_t> craftedBuffer(std::size_t size) {
    constexpr std::size_t kKeys = 1000;
    constexpr std::size_t kHeader = 16 + 5 + 6;  // key, long length, skipping item's header
    const auto& key = qvar::klv::kUasDatalinkKey;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(size);
    const std::size_t runStart = kKeys * kHeader;
    for (std::size_t i = 0; i < kKeys; ++i) {
        const std::size_t bodyStart = i * kHeader + 21;
        const std::size_t length = size - bodyStart;
        const std::size_t skip = runStart - (bodyStart + 6);
        buffer.insert(buffer.end(), key.begin(), key.end());
        buffer.insert(buffer.end(), {0x84, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        buffer.insert(buffer.end(), {0x7F, 0x84, static_cast<std::uint8_t>(skip >> 24), static_cast<std::uint8_t>(skip >> 16),
                                     static_cast<std::uint8_t>(skip >> 8), static_cast<std::uint8_t>(skip)});
    }
    while (buffer.size() + 2 <= size) buffer.insert(buffer.end(), {0x7F, 0x00});
    buffer.resize(size, 0x00);
    return buffer;
}

void scanBuffer(benchmark::State& state, const std::vector<std::uint8_t>& buffer) {
    for (auto _ : state) {
        qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// The two of one size are to be compared: the crafted buffer should cost at
// most twice the plain one.
void BM_KlvScanPlainBuffer(benchmark::State& state) {
    scanBuffer(state, plainBuffer(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_KlvScanPlainBuffer)->Arg(204600)->Arg(6300000)->Unit(benchmark::kMillisecond);

void BM_KlvScanCraftedBuffer(benchmark::State& state) {
    const std::vector<std::uint8_t> buffer = craftedBuffer(static_cast<std::size_t>(state.range(0)));
    if (qvar::klv::scanUasDatalinkSets(buffer.data(), buffer.size()).rejected != 1000) {
        state.SkipWithError("the crafted buffer does not hold its thousand refused packets");
        return;
    }
    scanBuffer(state, buffer);
}
BENCHMARK(BM_KlvScanCraftedBuffer)->Arg(204600)->Arg(6300000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The tracker's set of one frame: 20 targets with box, centroid, confidence,
// priority, history, colour and the location pack, as a gimbal's tracker
// sends them.
qvar::klv::VmtiSet twentyTargets() {
    qvar::klv::VmtiSet set;
    set.timestamp = 1700000000123456ull;
    set.systemName = "tracker";
    set.version = 5;
    set.totalTargets = 20;
    set.reportedTargets = 20;
    set.frameNumber = 4242;
    set.frameWidth = 1280;
    set.frameHeight = 720;
    for (std::uint64_t i = 0; i < 20; ++i) {
        qvar::klv::VmtiTarget target;
        target.id = 100 + 37 * i;
        const std::uint64_t row = 50 + 30 * i, column = 60 + 50 * i;
        target.boundaryTopLeft = qvar::klv::pixelNumberOf({row, column}, 1280);
        target.boundaryBottomRight = qvar::klv::pixelNumberOf({row + 20, column + 40}, 1280);
        target.centroid = qvar::klv::pixelNumberOf({row + 10, column + 20}, 1280);
        target.confidence = static_cast<std::uint8_t>(50 + i);
        target.priority = static_cast<std::uint8_t>(1 + i);
        target.history = static_cast<std::uint16_t>(10 * i);
        target.color = 0x00FF8800u;
        target.location = qvar::klv::VmtiLocation{47.26 + 0.001 * static_cast<double>(i), 11.39, 590.0};
        set.targets.push_back(target);
    }
    return set;
}

// Every item of a typical packet that also carries the 20 detections.
void BM_KlvDecodeItemsWithTwentyVmtiTargets(benchmark::State& state) {
    const std::vector<std::uint8_t> typical = typicalPacket();
    std::vector<qvar::klv::KlvItem> items =
        qvar::klv::decodeUasDatalinkItems(typical.data(), typical.size()).items.items;
    items.push_back(qvar::klv::uasVmtiItem(twentyTargets()));
    const std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkItems(items);
    const qvar::klv::DecodedItems check = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    if (check.status != qvar::klv::DecodeStatus::kOk || !check.items.vmti || check.items.vmti->targets.size() != 20) {
        state.SkipWithError("the packet does not decode to 20 targets");
        return;
    }
    for (auto _ : state) {
        qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_KlvDecodeItemsWithTwentyVmtiTargets);

void BM_VmtiDecodePacketOfTwentyTargets(benchmark::State& state) {
    const std::vector<std::uint8_t> packet = qvar::klv::encodeVmtiPacket(twentyTargets());
    if (qvar::klv::decodeVmtiPacket(packet.data(), packet.size()).set.targets.size() != 20) {
        state.SkipWithError("the packet does not decode to 20 targets");
        return;
    }
    for (auto _ : state) {
        qvar::klv::DecodedVmtiPacket decoded = qvar::klv::decodeVmtiPacket(packet.data(), packet.size());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_VmtiDecodePacketOfTwentyTargets);

}  // namespace
