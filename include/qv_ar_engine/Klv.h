#pragma once

// The telemetry that aerial video carries in its KLV metadata stream: UAS
// Datalink Local Set packets (the MISB ST 0601 local set), their decoding into
// engineering units, their encoding, and the conversion of a decoded set into
// the library's TelemetryRecord.
//
// A packet is a 16-byte Universal Label key, a BER length and that many bytes
// of items. Each item is a BER-OID tag, a BER length and the value; items come
// in any order, unknown tags are skipped, and the last item is the checksum
// (tag 1): the 16-bit sum of every byte from the key's first byte through the
// checksum item's length byte, bytes at even offsets from the key taken as the
// high byte. A packet whose checksum, key, lengths or known items (the items
// of UasDatalinkSet below) are wrong is refused as a whole. The functions read
// exactly the bytes they are given and never beyond; they hold no state and
// may be called from any thread. Every other item of a packet, the security
// set and the VMTI detections are decoded by KlvItems.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Telemetry.h"

namespace qvar {
namespace klv {

/// The Universal Label key that starts every UAS Datalink Local Set packet.
inline constexpr std::array<std::uint8_t, 16> kUasDatalinkKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01,
                                                                 0x0E, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00};

/// One decoded packet. A member is empty when its item was not in the packet,
/// and also when the item held the reserved "out of range" value of a signed
/// item (its tag is then listed in outOfRange, so a host can tell the two
/// apart). Angles in degrees, positions in degrees of latitude and longitude
/// (WGS 84), heights and distances in metres.
struct UasDatalinkSet {
    std::optional<std::uint64_t> timestamp;         ///< tag 2, precision time stamp, microseconds since 1970 (UTC)
    std::optional<double> platformHeading;           ///< tag 5, degrees clockwise from true north, 0..360
    std::optional<double> platformPitch;             ///< tag 6, degrees, nose up positive, -20..20
    std::optional<double> platformRoll;              ///< tag 7, degrees, right wing down positive, -50..50
    std::optional<double> sensorLatitude;            ///< tag 13, degrees, -90..90
    std::optional<double> sensorLongitude;           ///< tag 14, degrees, -180..180
    std::optional<double> sensorTrueAltitude;        ///< tag 15, metres above mean sea level, -900..19000
    std::optional<double> horizontalFieldOfView;     ///< tag 16, degrees, 0..180
    std::optional<double> verticalFieldOfView;       ///< tag 17, degrees, 0..180
    std::optional<double> sensorRelativeAzimuth;     ///< tag 18, degrees clockwise from the platform's nose, 0..360
    std::optional<double> sensorRelativeElevation;   ///< tag 19, degrees, up positive, -180..180
    std::optional<double> sensorRelativeRoll;        ///< tag 20, degrees, 0..360
    std::optional<double> slantRange;                ///< tag 21, metres from the sensor to the frame centre, 0..5e6
    std::optional<double> frameCenterLatitude;       ///< tag 23, degrees, -90..90
    std::optional<double> frameCenterLongitude;      ///< tag 24, degrees, -180..180
    std::optional<double> frameCenterElevation;      ///< tag 25, metres above mean sea level, -900..19000
    std::optional<std::uint8_t> version;             ///< tag 65, the local set's version number
    std::optional<double> sensorEllipsoidHeight;     ///< tag 75, metres above the WGS 84 ellipsoid, -900..19000
    std::optional<double> frameCenterEllipsoidHeight;  ///< tag 78, metres above the WGS 84 ellipsoid, -900..19000
    std::optional<double> platformPitchFullRange;    ///< tag 90, degrees, -90..90
    std::optional<double> platformRollFullRange;     ///< tag 91, degrees, -90..90
    std::vector<std::uint32_t> outOfRange;           ///< tags that held the reserved "out of range" value
};

/// An item of a local set kept as it stood: its tag and value bytes.
struct RawItem {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> value;
};

/// Why a packet was refused.
enum class DecodeStatus {
    kOk,
    kTruncated,    ///< the buffer ends before the packet, an item or a length does
    kWrongKey,     ///< the buffer does not start with kUasDatalinkKey
    kBadLength,    ///< an indefinite or over-long BER length, or a tag of more than four bytes
    kBadItem,      ///< a known item of the wrong length
    kNoChecksum,   ///< the last item is not a two-byte checksum item
    kBadChecksum,  ///< the checksum item disagrees with the packet's bytes
};

/// The result of decoding one packet at the start of a buffer.
struct DecodedPacket {
    DecodeStatus status = DecodeStatus::kTruncated;
    UasDatalinkSet set;        ///< meaningful when status is kOk
    std::size_t size = 0;      ///< bytes of the whole packet (key, length, items) when status is kOk
};

/// Decodes the packet that starts at data[0]; size is the number of bytes that
/// may be read (the packet may be followed by others). Never reads data[size]
/// or beyond.
QVAR_EXPORT DecodedPacket decodeUasDatalinkSet(const std::uint8_t* data, std::size_t size);

/// Where a packet lies in a scanned buffer.
struct PacketLocation {
    std::size_t offset = 0;  ///< the key's first byte, from the buffer's start
    std::size_t size = 0;    ///< bytes of the whole packet
};

/// The packets found in a buffer, such as one KLV data packet of a video
/// stream: every packet that starts with kUasDatalinkKey, in buffer order.
struct BufferScan {
    std::vector<UasDatalinkSet> sets;  ///< the packets that decoded
    std::size_t rejected = 0;          ///< packets that began with the key but were refused
    std::size_t otherBytes = 0;        ///< bytes outside any decoded packet (other KLV sets, padding)
    std::vector<PacketLocation> packets;  ///< where each of sets came from, in the same order
};

/// Scans size bytes from data for UAS Datalink Local Set packets. A packet is
/// taken exactly when decodeUasDatalinkSet would take it, and the scan goes
/// on after its end. After a refused packet the scan resumes one byte after
/// its key's first byte, so that a packet cut short does not hide the one
/// that follows inside its declared length. The time is linear in size
/// however the packets nest or lie about their lengths: every item header is
/// read a bounded number of times (walks through bytes an earlier refused
/// walk has passed stop where that walk learnt its chain of items ends), and
/// checksums come from running sums. A buffer with a refused packet (or a
/// packet of more than a thousand items) costs a working table of about four
/// bytes per byte of the buffer for the rest of the call.
QVAR_EXPORT BufferScan scanUasDatalinkSets(const std::uint8_t* data, std::size_t size);

/// The 16-bit running checksum of size bytes from data, data[0] being the
/// key's first byte (even offsets added as the high byte), wrapping at 16 bits.
QVAR_EXPORT std::uint16_t klvChecksum(const std::uint8_t* data, std::size_t size);

/// Encodes a set as one packet: the items that are present, in tag order,
/// then the checksum. The reverse of decodeUasDatalinkSet: each value is
/// scaled to its item's integer and rounded half away from zero. A signed
/// item outside its range (or not finite) is written as the reserved "out of
/// range" value; an unsigned item outside its range or not finite is left
/// out. outOfRange is not read.
QVAR_EXPORT std::vector<std::uint8_t> encodeUasDatalinkSet(const UasDatalinkSet& set);

/// Converts a set into the library's telemetry record: yaw from the heading,
/// pitch and roll from the full-range items (90, 91) or else from 6 and 7,
/// latitude and longitude from 13 and 14, the horizontal field of view from
/// 16, gimbal yaw, pitch and roll from 18, 19 and 20; altitude and ground
/// height as one pair of the same datum, 15 and 25 (mean sea level), or, when
/// 15 is absent, 75 and 78 (ellipsoid), brought to mean sea level with the
/// library's EGM96 geoid (at the sensor's position and at the frame centre's,
/// 23 and 24, or the sensor's when those are absent); without the geoid grid
/// they stay ellipsoid heights (convertTelemetry says so). Angles are wrapped
/// to (-180, 180] degrees and every value is rounded half away from zero to the record's
/// step. Absent attitude items (platform pitch and roll, the three gimbal
/// angles) count as zero, but an attitude item that held the reserved "out
/// of range" value (6 or 7 without its full-range item, or 19) gives no
/// record, since the angle lies beyond the item's range. Without a heading,
/// a horizontal field of view, a sensor position (13, 14 and an altitude) or
/// the ground height of the altitude's datum, or with a value the record
/// cannot hold, there is no record: the frame cannot be placed, and a record
/// of zeros would place it wrongly.
QVAR_EXPORT std::optional<TelemetryRecord> toTelemetryRecord(const UasDatalinkSet& set);

/// Where the altitude and ground height of a converted record come from.
enum class RecordHeights {
    kMeanSeaLevel,   ///< items 15 and 25, as they stand
    kFromEllipsoid,  ///< items 75 and 78, brought to mean sea level with the EGM96 geoid
    kEllipsoidKept,  ///< items 75 and 78 as they stand: the geoid grid was not found, so the
                     ///< heights are off by the geoid's height there (up to about 100 m)
};

/// A record made from a packet and what its heights are.
struct TelemetryConversion {
    std::optional<TelemetryRecord> record;  ///< what toTelemetryRecord returns
    RecordHeights heights = RecordHeights::kMeanSeaLevel;  ///< meaningful when there is a record
};

/// toTelemetryRecord, and where the record's heights come from, so that a
/// host can warn when ellipsoid heights had to be kept as they stand. The
/// geoid grid is looked for once per process.
QVAR_EXPORT TelemetryConversion convertTelemetry(const UasDatalinkSet& set);

}  // namespace klv
}  // namespace qvar
