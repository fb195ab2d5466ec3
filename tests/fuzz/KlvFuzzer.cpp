// Arbitrary bytes as a KLV data packet of a video's metadata stream: the
// buffer scan, the decoding of a packet at the buffer's start, the conversion
// into a telemetry record, the decoding of every item of each packet found,
// and the encoders on what was decoded.
//
// Properties: no crash, leak, hang or undefined behaviour (no read outside the
// input); a decoded packet never claims more bytes than it was given; every
// set found by the scan converts without fault, and encoding it gives a packet
// that decodes again to the same values; every packet the scan takes decodes
// into its items, which encode to a packet that is taken again.
#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/KlvItems.h"

namespace {

using qvar::klv::UasDatalinkSet;

template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool sameValues(const UasDatalinkSet& a, const UasDatalinkSet& b) {
    return same(a.timestamp, b.timestamp) && same(a.version, b.version) &&
           same(a.platformHeading, b.platformHeading) && same(a.platformPitch, b.platformPitch) &&
           same(a.platformRoll, b.platformRoll) && same(a.sensorLatitude, b.sensorLatitude) &&
           same(a.sensorLongitude, b.sensorLongitude) && same(a.sensorTrueAltitude, b.sensorTrueAltitude) &&
           same(a.horizontalFieldOfView, b.horizontalFieldOfView) &&
           same(a.verticalFieldOfView, b.verticalFieldOfView) &&
           same(a.sensorRelativeAzimuth, b.sensorRelativeAzimuth) &&
           same(a.sensorRelativeElevation, b.sensorRelativeElevation) &&
           same(a.sensorRelativeRoll, b.sensorRelativeRoll) && same(a.slantRange, b.slantRange) &&
           same(a.frameCenterLatitude, b.frameCenterLatitude) &&
           same(a.frameCenterLongitude, b.frameCenterLongitude) &&
           same(a.frameCenterElevation, b.frameCenterElevation) &&
           same(a.sensorEllipsoidHeight, b.sensorEllipsoidHeight) &&
           same(a.frameCenterEllipsoidHeight, b.frameCenterEllipsoidHeight) &&
           same(a.platformPitchFullRange, b.platformPitchFullRange) &&
           same(a.platformRollFullRange, b.platformRollFullRange);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qvar::klv::DecodedPacket packet = qvar::klv::decodeUasDatalinkSet(data, size);
    if (packet.status == qvar::klv::DecodeStatus::kOk) FUZZ_CHECK(packet.size <= size);

    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(data, size);
    FUZZ_CHECK(scan.otherBytes <= size);
    for (const UasDatalinkSet& set : scan.sets) {
        (void)qvar::klv::toTelemetryRecord(set);
        const std::vector<uint8_t> encoded = qvar::klv::encodeUasDatalinkSet(set);
        const qvar::klv::DecodedPacket again = qvar::klv::decodeUasDatalinkSet(encoded.data(), encoded.size());
        FUZZ_CHECK(again.status == qvar::klv::DecodeStatus::kOk);
        FUZZ_CHECK(again.size == encoded.size());
        FUZZ_CHECK(sameValues(set, again.set));
    }
    FUZZ_CHECK(scan.packets.size() == scan.sets.size());
    for (const qvar::klv::PacketLocation& location : scan.packets) {
        FUZZ_CHECK(location.offset <= size && location.size <= size - location.offset);
        const qvar::klv::DecodedItems items = qvar::klv::decodeUasDatalinkItems(data + location.offset, location.size);
        FUZZ_CHECK(items.status == qvar::klv::DecodeStatus::kOk && items.size == location.size);
        const std::vector<uint8_t> encoded = qvar::klv::encodeUasDatalinkItems(items.items.items);
        FUZZ_CHECK(qvar::klv::decodeUasDatalinkItems(encoded.data(), encoded.size()).status ==
                   qvar::klv::DecodeStatus::kOk);
    }
    return 0;
}
