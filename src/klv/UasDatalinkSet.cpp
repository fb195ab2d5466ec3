/*
 * Decodes a UAS datalink packet into a set of optional typed members, finds and decodes the
 * packets in a larger buffer, and encodes a set back into a packet. One table of known tags drives
 * all three: decoding looks rows up by tag, scanning uses their lengths, and encoding walks them
 * in order. Decoding ends at the first rule that fails, be it key, length, item size or closing
 * checksum, and reports it in the status. Members read before the failure stay in the result, so
 * the status has to be checked before the set is used.
 */
#include <cmath>
#include <cstddef>
#include <cstring>

#include "KlvCoding.h"
#include "PacketScan.h"
#include "qv_ar_engine/Klv.h"

namespace qvar {
namespace klv {
namespace {

using coding::appendItem;
using coding::appendLength;
using coding::bigEndian;
using coding::kChecksumSize;
using coding::kChecksumTag;
using coding::kKeySize;
using coding::readLength;
using coding::readTag;

// Timestamp and version are plain integers that go to members of their own; the other two kinds
// are scaled to doubles through the member pointer.
enum class ItemKind { kUnsigned, kSigned, kTimestamp, kVersion };

// How a known item maps its integer to a value: unsigned items
// raw * (max - min) / (2^(8n) - 1) + min, signed items raw * max / (2^(8n-1) - 1)
// with the most negative integer reserved for "out of range".
struct ItemMapping {
    std::uint32_t tag;
    // The exact number of bytes: a packet that gives the item another length is refused.
    std::size_t length;
    ItemKind kind;
    // Read for unsigned items only. Signed items are scaled by the maximum alone, so their range
    // must be symmetric.
    double minimum;
    double maximum;
    // Null for timestamp and version rows, and must not be followed for those kinds.
    std::optional<double> UasDatalinkSet::*member;
};

using S = UasDatalinkSet;
// The row order is the order in which encodeUasDatalinkSet writes the items, so the timestamp
// stays first. Each tag must be below kTagTableSize, because TagTable uses it as an index
// unchecked, and a repeated tag would hide the earlier row from the decoder.
constexpr ItemMapping kMappings[] = {
    {2, 8, ItemKind::kTimestamp, 0, 0, nullptr},
    {5, 2, ItemKind::kUnsigned, 0, 360, &S::platformHeading},
    {6, 2, ItemKind::kSigned, -20, 20, &S::platformPitch},
    {7, 2, ItemKind::kSigned, -50, 50, &S::platformRoll},
    {13, 4, ItemKind::kSigned, -90, 90, &S::sensorLatitude},
    {14, 4, ItemKind::kSigned, -180, 180, &S::sensorLongitude},
    {15, 2, ItemKind::kUnsigned, -900, 19000, &S::sensorTrueAltitude},
    {16, 2, ItemKind::kUnsigned, 0, 180, &S::horizontalFieldOfView},
    {17, 2, ItemKind::kUnsigned, 0, 180, &S::verticalFieldOfView},
    {18, 4, ItemKind::kUnsigned, 0, 360, &S::sensorRelativeAzimuth},
    {19, 4, ItemKind::kSigned, -180, 180, &S::sensorRelativeElevation},
    {20, 4, ItemKind::kUnsigned, 0, 360, &S::sensorRelativeRoll},
    {21, 4, ItemKind::kUnsigned, 0, 5000000, &S::slantRange},
    {23, 4, ItemKind::kSigned, -90, 90, &S::frameCenterLatitude},
    {24, 4, ItemKind::kSigned, -180, 180, &S::frameCenterLongitude},
    {25, 2, ItemKind::kUnsigned, -900, 19000, &S::frameCenterElevation},
    {65, 1, ItemKind::kVersion, 0, 0, nullptr},
    {75, 2, ItemKind::kUnsigned, -900, 19000, &S::sensorEllipsoidHeight},
    {78, 2, ItemKind::kUnsigned, -900, 19000, &S::frameCenterEllipsoidHeight},
    {90, 4, ItemKind::kSigned, -90, 90, &S::platformPitchFullRange},
    {91, 4, ItemKind::kSigned, -90, 90, &S::platformRollFullRange},
};

// Tags below this bound index kMappingByTag directly.
constexpr std::uint32_t kTagTableSize = 128;

// Slots of tags without a row stay null, which the decoder takes as "skip this item".
struct TagTable {
    const ItemMapping* byTag[kTagTableSize] = {};
    TagTable() {
        for (const ItemMapping& mapping : kMappings) byTag[mapping.tag] = &mapping;
    }
};

const ItemMapping* mappingOf(std::uint32_t tag) {
    // Built on the first call; the language makes that initialization safe across threads.
    static const TagTable table;
    // Tags come from the packet and can be larger than the table, so the bound is tested before
    // indexing.
    return tag < kTagTableSize ? table.byTag[tag] : nullptr;
}

// 2^(8n) - 1 for unsigned and 2^(8n-1) - 1 for signed items of n bytes.
double unsignedDenominator(std::size_t length) { return std::ldexp(1.0, static_cast<int>(8 * length)) - 1.0; }
double signedDenominator(std::size_t length) { return std::ldexp(1.0, static_cast<int>(8 * length - 1)) - 1.0; }

// Reads mapping.length bytes without a check of its own; the caller must have compared the item's
// length first.
void decodeItem(const ItemMapping& mapping, const std::uint8_t* value, UasDatalinkSet& set) {
    const std::uint64_t raw = bigEndian(value, mapping.length);
    switch (mapping.kind) {
        case ItemKind::kTimestamp:
            set.timestamp = raw;
            return;
        case ItemKind::kVersion:
            set.version = static_cast<std::uint8_t>(raw);
            return;
        case ItemKind::kUnsigned:
            // For a heading, raw 16384 gives 16384 * 360 / 65535, about 90.001 degrees.
            set.*mapping.member = static_cast<double>(raw) * (mapping.maximum - mapping.minimum) /
                                      unsignedDenominator(mapping.length) +
                                  mapping.minimum;
            return;
        case ItemKind::kSigned: {
            const std::uint64_t signBit = std::uint64_t{1} << (8 * mapping.length - 1);
            // Resetting the member also removes a value left by an earlier item with the same tag.
            if (raw == signBit) {
                // The most negative integer says "out of range", not "the range's end".
                (set.*mapping.member).reset();
                // An absent item and an out-of-range one both leave the member empty; this list
                // tells them apart.
                set.outOfRange.push_back(mapping.tag);
                return;
            }
            // Takes off twice the sign bit when it is set: in two bytes 0xFFFF becomes 65535 -
            // 65536 = -1. The signed rows have at most four bytes, so nothing overflows.
            const auto integer = static_cast<std::int64_t>(raw) - static_cast<std::int64_t>((raw & signBit) << 1);
            set.*mapping.member = static_cast<double>(integer) * mapping.maximum / signedDenominator(mapping.length);
            return;
        }
    }
}

// The integer of a value, or nothing when an unsigned item cannot hold it.
std::optional<std::uint64_t> encodeValue(const ItemMapping& mapping, double value) {
    if (mapping.kind == ItemKind::kUnsigned) {
        const double denominator = unsignedDenominator(mapping.length);
        // A heading of 90 gives 90 * 65535 / 360 = 16383.75, rounded to 16384.
        const double raw = std::round((value - mapping.minimum) * denominator / (mapping.maximum - mapping.minimum));
        // The negated test also catches NaN, which must not reach the integer cast.
        if (!(raw >= 0.0 && raw <= denominator)) return std::nullopt;
        return static_cast<std::uint64_t>(raw);
    }
    const double denominator = signedDenominator(mapping.length);
    const double raw = std::round(value * denominator / mapping.maximum);
    const std::uint64_t mask = mapping.length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * mapping.length)) - 1;
    // A signed item can say "out of range" itself. A pitch of 25 with a maximum of 20 gives 40959,
    // above 32767, and is sent as 0x8000.
    if (!(raw >= -denominator && raw <= denominator)) return std::uint64_t{1} << (8 * mapping.length - 1);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(raw)) & mask;
}

}  // namespace

std::uint16_t klvChecksum(const std::uint8_t* data, std::size_t size) {
    // Two bytes at a time as one big-endian 16-bit word; the wide sum wraps
    // to the same 16 bits.
    std::uint64_t sum = 0;
    std::size_t i = 0;
    // Testing i + 1 < size, not i < size - 1, keeps an empty buffer from wrapping around.
    for (; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word: 01 02 03 sums to 0x0102 + 0x0300 =
    // 0x0402.
    if (i < size) sum += static_cast<std::uint32_t>(data[i]) << 8;
    return static_cast<std::uint16_t>(sum);
}

DecodedPacket decodeUasDatalinkSet(const std::uint8_t* data, std::size_t size) {
    DecodedPacket result;
    // Compares as much of the key as is there. A short buffer that starts like the key is
    // truncated, so more bytes may complete it, while one that differs already has the wrong key.
    // An empty buffer counts as truncated.
    const std::size_t keyBytes = size < kKeySize ? size : kKeySize;
    if (keyBytes > 0 && std::memcmp(data, kUasDatalinkKey.data(), keyBytes) != 0) {
        result.status = DecodeStatus::kWrongKey;
        return result;
    }
    if (size < kKeySize) {
        result.status = DecodeStatus::kTruncated;
        return result;
    }
    std::size_t position = kKeySize;
    std::size_t length = 0;
    if ((result.status = readLength(data, size, position, length)) != DecodeStatus::kOk) return result;
    // Compares with the bytes left, since position + length could wrap for a huge length.
    if (size - position < length) {
        result.status = DecodeStatus::kTruncated;
        return result;
    }
    const std::size_t end = position + length;

    bool checksummed = false;
    // Everything inside is bounded by end, not size, so an item cannot reach into bytes that
    // follow the packet.
    while (position < end) {
        std::uint32_t tag = 0;
        std::size_t itemLength = 0;
        if ((result.status = readTag(data, end, position, tag)) != DecodeStatus::kOk) return result;
        if ((result.status = readLength(data, end, position, itemLength)) != DecodeStatus::kOk) return result;
        if (end - position < itemLength) {
            result.status = DecodeStatus::kTruncated;
            return result;
        }
        if (tag == kChecksumTag) {
            // The checksum must be the last item and close the packet exactly; anything after it
            // counts as having no valid checksum.
            if (itemLength != kChecksumSize || position + kChecksumSize != end) {
                result.status = DecodeStatus::kNoChecksum;
                return result;
            }
            const auto expected = static_cast<std::uint16_t>(bigEndian(data + position, kChecksumSize));
            // At this point position is at the checksum's value, so the sum covers everything from
            // the first key byte through the checksum's own tag and length.
            if (klvChecksum(data, position) != expected) {
                result.status = DecodeStatus::kBadChecksum;
                return result;
            }
            checksummed = true;
        } else if (const ItemMapping* mapping = mappingOf(tag)) {
            // A known item of the wrong size refuses the whole packet, while items with unknown
            // tags are passed over.
            if (itemLength != mapping->length) {
                result.status = DecodeStatus::kBadItem;
                return result;
            }
            decodeItem(*mapping, data + position, result.set);
        }
        position += itemLength;
    }
    // Also reached with an empty body, where the loop does not run.
    if (!checksummed) {
        result.status = DecodeStatus::kNoChecksum;
        return result;
    }
    result.status = DecodeStatus::kOk;
    // Counts key, length field and body. The buffer may go on after it, so this is where a
    // following packet would start.
    result.size = end;
    return result;
}

BufferScan scanUasDatalinkSets(const std::uint8_t* data, std::size_t size) {
    // Made once from the same rows as the decoder's index, so both expect the same item sizes.
    static const scan::ItemLengthTable lengths = [] {
        scan::ItemLengthTable table;
        for (const ItemMapping& mapping : kMappings) table.lengths[mapping.tag] = static_cast<std::uint8_t>(mapping.length);
        return table;
    }();
    const scan::SpanScan spans = scan::scanPackets(data, size, kUasDatalinkKey, lengths);
    BufferScan result;
    result.rejected = spans.rejected;
    result.otherBytes = spans.otherBytes;
    result.sets.reserve(spans.packets.size());
    result.packets.reserve(spans.packets.size());
    for (const scan::PacketSpan& span : spans.packets) {
        // The status is not read here, so scanPackets must report just those spans that
        // decodeUasDatalinkSet accepts. A change to the rules of one has to be made in the other.
        DecodedPacket packet = decodeUasDatalinkSet(data + span.offset, span.size);
        result.sets.push_back(std::move(packet.set));
        // Sets and packets grow together, so the same index in both means the same packet.
        result.packets.push_back({span.offset, span.size});
    }
    return result;
}

namespace coding {

// Expects items already encoded and without a checksum. With no items at all the length field says
// 4, for the checksum item alone.
std::vector<std::uint8_t> framePacket(const std::array<std::uint8_t, 16>& key, const std::vector<std::uint8_t>& items) {
    std::vector<std::uint8_t> packet(key.begin(), key.end());
    // The checksum item's tag, length and two value bytes.
    appendLength(packet, items.size() + 2 + kChecksumSize);
    packet.insert(packet.end(), items.begin(), items.end());
    packet.push_back(kChecksumTag);
    packet.push_back(kChecksumSize);
    // Summed after the tag and length are in place but before the value, which is the span the
    // decoder checks.
    const std::uint16_t sum = klvChecksum(packet.data(), packet.size());
    packet.push_back(static_cast<std::uint8_t>(sum >> 8));
    packet.push_back(static_cast<std::uint8_t>(sum));
    return packet;
}

}  // namespace coding

// Members that are not set are left out. The outOfRange list is not read, so an item decoded as
// out of range is not written again.
std::vector<std::uint8_t> encodeUasDatalinkSet(const UasDatalinkSet& set) {
    std::vector<std::uint8_t> items;
    for (const ItemMapping& mapping : kMappings) {
        switch (mapping.kind) {
            case ItemKind::kTimestamp:
                if (set.timestamp) appendItem(items, mapping.tag, *set.timestamp, mapping.length);
                break;
            case ItemKind::kVersion:
                if (set.version) appendItem(items, mapping.tag, *set.version, mapping.length);
                break;
            default:
                if (const std::optional<double>& value = set.*mapping.member) {
                    // An unsigned value outside its range is dropped without notice, whereas a
                    // signed one is written with the reserved integer.
                    if (const std::optional<std::uint64_t> raw = encodeValue(mapping, *value)) {
                        appendItem(items, mapping.tag, *raw, mapping.length);
                    }
                }
                break;
        }
    }
    return coding::framePacket(kUasDatalinkKey, items);
}

}  // namespace klv
}  // namespace qvar
