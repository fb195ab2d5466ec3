/*
 * Turns a UAS datalink packet into a list of generic items, and such a list back into a packet.
 * Decoding first lets decodeUasDatalinkSet accept or refuse the whole packet, then walks the body
 * again and hands each item to decodeItem, which keeps the raw bytes and lets the format in the
 * item's definition choose how decodeValue fills the typed fields. Encoding goes the other way
 * through encodeUasItemValue, and framePacket adds key, length and checksum. The item's state, set
 * while decoding or building, tells the encoder whether to work from the definition's format or to
 * send the raw bytes back.
 */
#include <cmath>
#include <cstring>

#include "Imapb.h"
#include "KlvCoding.h"
#include "qv_ar_engine/KlvItems.h"

namespace qvar {
namespace klv {
namespace {

using coding::bigEndian;

// Gives the largest raw integer of the length, 65535 for two bytes, which stands for the top of
// the range. ldexp also copes with eight bytes, where an integer shift by 64 would be undefined.
double unsignedDenominator(std::size_t length) { return std::ldexp(1.0, static_cast<int>(8 * length)) - 1.0; }
// Gives 32767 for two bytes, so the scale is symmetric and -32768 stays free to mean "out of
// range".
double signedDenominator(std::size_t length) { return std::ldexp(1.0, static_cast<int>(8 * length - 1)) - 1.0; }

constexpr std::uint32_t kSecurityTag = 48;
constexpr std::uint32_t kVmtiTag = 74;
constexpr std::uint32_t kFrameCenterLatitudeTag = 23;
constexpr std::uint32_t kFrameCenterLongitudeTag = 24;
// Corner offsets lie in latitude and longitude pairs on consecutive tags: 26 and 27 for the first
// corner, up to 32 and 33 for the fourth.
constexpr std::uint32_t kFirstOffsetCornerTag = 26;
// Full corners are paired the same way, from 82 and 83 up to 88 and 89.
constexpr std::uint32_t kFirstFullCornerTag = 82;
// Integers are held in 64-bit fields, so a longer value would lose its high bytes.
constexpr std::size_t kMaxIntegerBytes = 8;
// Items of a packet as platforms fill them, so that most packets decode
// without moving their items.
constexpr std::size_t kTypicalItemCount = 48;

// A fixed item must have exactly its defined length. A variable one may have 1 to 8 bytes, so an
// empty value is refused.
bool lengthFits(const ItemDefinition& definition, std::size_t length) {
    if (!definition.variable) return length == definition.length;
    return length >= 1 && length <= kMaxIntegerBytes;
}

// Where the nested sets of a packet go when its items are decoded, and how
// deep in segment or amend sets the items lie.
struct NestedSets {
    // Both pointers are null for an item decoded alone or inside a segment or amend set. The
    // nested set is then still decoded to judge its form, but its content is dropped.
    std::optional<SecuritySet>* security = nullptr;
    std::optional<VmtiSet>* vmti = nullptr;
    int depth = 0;
};

// Segment and amend sets hold the packet's own items, not further such sets:
// deeper ones are kept as bytes, so that crafted nesting cannot exhaust the stack.
constexpr int kMaxItemSetDepth = 1;

// Declared ahead because decodeItem, decodeValue and decodeUasItemList call each other in a ring.
KlvItem decodeItem(std::uint32_t tag, const std::uint8_t* value, std::size_t size, const NestedSets& nested);

// Leaves the pointers in inner null, so a security or VMTI set found inside a segment cannot take
// the place of the packet's own. When wellFormed comes back false the returned list may be
// partial, and the caller has to discard it.
std::vector<KlvItem> decodeUasItemList(const std::uint8_t* value, std::size_t size, int depth, bool& wellFormed) {
    std::vector<KlvItem> items;
    NestedSets inner;
    inner.depth = depth;
    wellFormed = coding::forEachItem(value, 0, size, [&](std::uint32_t tag, const std::uint8_t* bytes, std::size_t length) {
        items.push_back(decodeItem(tag, bytes, length, inner));
        return true;
    });
    return items;
}

// Needs item.definition to be set; decodeItem sees to that before calling.
void decodeValue(KlvItem& item, const std::uint8_t* value, std::size_t size, const NestedSets& nested) {
    const ItemDefinition& definition = *item.definition;
    // Starting as malformed lets each plain early return mean failure. Reaching the end of the
    // switch is what turns the state into kValue.
    item.state = ItemState::kMalformed;
    switch (definition.format) {
        case ItemFormat::kChecksum:
        case ItemFormat::kTimestamp:
            if (size != definition.length) return;
            item.integer = bigEndian(value, size);
            // A double is exact only up to 2^53. The encoder therefore reads integer for these
            // formats, not number.
            item.number = static_cast<double>(item.integer);
            break;
        case ItemFormat::kText:
            item.text.assign(reinterpret_cast<const char*>(value), size);
            break;
        case ItemFormat::kUnsignedMapped: {
            if (size != definition.length) return;
            const std::uint64_t raw = bigEndian(value, size);
            item.integer = raw;
            // With a range of 0 to 360 in two bytes, raw 32768 gives 32768 * 360 / 65535 + 0,
            // about 180.003. Raw 0 gives the minimum and raw 65535 the maximum.
            item.number = static_cast<double>(raw) * (definition.maximum - definition.minimum) /
                              unsignedDenominator(size) +
                          definition.minimum;
            break;
        }
        case ItemFormat::kSignedMapped: {
            if (size != definition.length) return;
            const std::uint64_t raw = bigEndian(value, size);
            // For two bytes this pattern is 0x8000. It has to be caught before scaling, which
            // would otherwise give a value just below the negative end of the range.
            if (raw == std::uint64_t{1} << (8 * size - 1)) {
                // The most negative integer says "out of range", not "the range's end".
                item.state = ItemState::kOutOfRange;
                item.number = std::nan("");
                return;
            }
            item.signedInteger = coding::signExtend(raw, size);
            // Only the maximum enters the scale, so the range must be symmetric around zero. With
            // a maximum of 20 in two bytes, 0x8001 is -32767 and gives exactly -20.
            item.number = static_cast<double>(item.signedInteger) * definition.maximum / signedDenominator(size);
            break;
        }
        case ItemFormat::kImapb: {
            // The sender may choose the length, and the mapping is scaled for the size that really
            // came, so the size is checked before the mapping is built.
            if (size < 1 || size > kMaxIntegerBytes) return;
            const coding::Imapb mapping(definition.minimum, definition.maximum, size);
            item.integer = bigEndian(value, size);
            double special = 0;
            const std::optional<double> number = mapping.decode(item.integer, special);
            if (!number) {
                item.state = ItemState::kOutOfRange;
                // Keeps the special value itself, so that encodeUasItemValue can pass it to the
                // mapping again.
                item.number = special;
                return;
            }
            item.number = *number;
            break;
        }
        case ItemFormat::kUnsigned:
            if (!lengthFits(definition, size)) return;
            item.integer = bigEndian(value, size);
            item.number = static_cast<double>(item.integer);
            break;
        case ItemFormat::kSigned:
            if (!lengthFits(definition, size)) return;
            item.signedInteger = coding::signExtend(bigEndian(value, size), size);
            item.number = static_cast<double>(item.signedInteger);
            break;
        // Nothing more to do: decodeItem has already copied the bytes into raw.
        case ItemFormat::kBytes:
            break;
        case ItemFormat::kLocalSet: {
            const bool wellFormed =
                coding::forEachItem(value, 0, size, [&](std::uint32_t tag, const std::uint8_t* bytes, std::size_t length) {
                    // Entries stay as tag and bytes, one level deep. The bytes are copied, so the
                    // item does not depend on the packet's buffer afterwards.
                    item.items.push_back({tag, std::vector<std::uint8_t>(bytes, bytes + length)});
                    return true;
                });
            if (!wellFormed) {
                // Drops the entries read before the fault, so a malformed item does not offer half
                // a set.
                item.items.clear();
                return;
            }
            break;
        }
        case ItemFormat::kUasItemSet: {
            // Leaving the switch here still ends in kValue: a set that lies too deep counts as a
            // value, with uasItems empty and its content in raw. The packet's own items have depth
            // 0 and are opened; the items inside them have depth 1 and are not.
            if (nested.depth >= kMaxItemSetDepth) break;
            bool wellFormed = false;
            item.uasItems = decodeUasItemList(value, size, nested.depth + 1, wellFormed);
            if (!wellFormed) {
                item.uasItems.clear();
                return;
            }
            break;
        }
        case ItemFormat::kSecuritySet: {
            std::optional<SecuritySet> security = decodeSecuritySet(value, size);
            // A bad nested set makes this one item malformed, while the packet's other items are
            // still decoded.
            if (!security) return;
            // The first set of a packet wins. A repeated one still becomes an item with state
            // kValue but does not replace the first.
            if (nested.security != nullptr && !*nested.security) *nested.security = std::move(security);
            break;
        }
        case ItemFormat::kVmtiSet: {
            std::optional<VmtiSet> vmti = decodeVmtiSet(value, size);
            if (!vmti) return;
            if (nested.vmti != nullptr && !*nested.vmti) *nested.vmti = std::move(vmti);
            break;
        }
        case ItemFormat::kFrameRatePack: {
            std::size_t position = 0;
            std::uint64_t numerator = 0;
            // Stays 1 when the pack ends after the numerator, which is how whole rates are
            // written.
            std::uint64_t denominator = 1;
            if (!coding::readOid(value, size, position, numerator)) return;
            if (position < size && !coding::readOid(value, size, position, denominator)) return;
            // Bytes left over after the two numbers, or a zero denominator, make the pack
            // malformed. A pack of 30000 and 1001 passes and gives about 29.97.
            if (position != size || denominator == 0) return;
            // Holds the numerator alone, so integer is not enough to rebuild the pack; the encoder
            // uses raw or number.
            item.integer = numerator;
            item.number = static_cast<double>(numerator) / static_cast<double>(denominator);
            break;
        }
    }
    item.state = ItemState::kValue;
}

KlvItem decodeItem(std::uint32_t tag, const std::uint8_t* value, std::size_t size, const NestedSets& nested) {
    KlvItem item;
    item.tag = tag;
    // Copied before anything is judged, so that unknown and malformed items can be written back
    // byte for byte.
    item.raw.assign(value, value + size);
    item.definition = findUasItemDefinition(tag);
    if (item.definition == nullptr) {
        item.state = ItemState::kUnknown;
        return item;
    }
    decodeValue(item, value, size, nested);
    return item;
}

// The integer of an unsigned mapped value, or nothing when it cannot hold it.
std::optional<std::uint64_t> unsignedMapped(const ItemDefinition& definition, double value) {
    // Inverts the scaling of decodeValue. For a range of -900 to 19000 in two bytes, 100 gives
    // 1000 * 65535 / 19900 = 3293.2, stored as 3293, which decodes to about 99.93.
    const double denominator = unsignedDenominator(definition.length);
    const double raw =
        std::round((value - definition.minimum) * denominator / (definition.maximum - definition.minimum));
    // Written as a negated test so that NaN, which fails every comparison, is refused too and does
    // not reach the integer cast.
    if (!(raw >= 0.0 && raw <= denominator)) return std::nullopt;
    return static_cast<std::uint64_t>(raw);
}

// Unlike unsignedMapped this has an answer for every value: NaN and values beyond the range become
// the reserved "out of range" integer.
std::uint64_t signedMapped(const ItemDefinition& definition, double value) {
    const std::size_t length = definition.length;
    const double denominator = signedDenominator(length);
    const double raw = std::round(value * denominator / definition.maximum);
    const std::uint64_t reserved = std::uint64_t{1} << (8 * length - 1);
    if (!(raw >= -denominator && raw <= denominator)) return reserved;
    // Eight bytes need a case of their own, since shifting a 64-bit integer by 64 is undefined.
    const std::uint64_t mask = length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
    // The mask cuts the sign extension down to the item's length: -1 in two bytes becomes 0xFFFF.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(raw)) & mask;
}

std::vector<std::uint8_t> bigEndianBytes(std::uint64_t raw, std::size_t length) {
    std::vector<std::uint8_t> bytes;
    coding::appendBigEndian(bytes, raw, length);
    return bytes;
}

// Skips any checksum item, because framePacket computes a fresh one over the new bytes. Items that
// encodeUasItemValue cannot express are left out without notice; the others keep their order.
std::vector<std::uint8_t> encodeItemList(const std::vector<KlvItem>& items) {
    std::vector<std::uint8_t> out;
    for (const KlvItem& item : items) {
        if (item.tag == coding::kChecksumTag) continue;
        if (const std::optional<std::vector<std::uint8_t>> value = encodeUasItemValue(item)) {
            coding::appendItem(out, item.tag, *value);
        }
    }
    return out;
}

// The length a variable item was decoded with, when it is one its format takes.
std::size_t keptLength(const KlvItem& item, const ItemDefinition& definition) {
    // Items built by uasNumberItem have an empty raw and so take the definition's length.
    return item.raw.size() >= 1 && item.raw.size() <= kMaxIntegerBytes ? item.raw.size() : definition.length;
}

}  // namespace

// Returns the first item when a tag is repeated. The pointer leads into items and is void once
// that vector is changed or destroyed.
const KlvItem* UasDatalinkItems::find(std::uint32_t tag) const {
    for (const KlvItem& item : items) {
        if (item.tag == tag) return &item;
    }
    return nullptr;
}

// Out-of-range and malformed items give nothing, so a caller does not meet the NaN or special
// value stored in them. Formats whose content is no number give nothing either, although their
// number field exists.
std::optional<double> UasDatalinkItems::number(std::uint32_t tag) const {
    const KlvItem* item = find(tag);
    if (item == nullptr || item->state != ItemState::kValue || item->definition == nullptr) return std::nullopt;
    switch (item->definition->format) {
        case ItemFormat::kText:
        case ItemFormat::kBytes:
        case ItemFormat::kLocalSet:
        case ItemFormat::kUasItemSet:
        case ItemFormat::kSecuritySet:
        case ItemFormat::kVmtiSet:
            return std::nullopt;
        default:
            return item->number;
    }
}

// Passes no targets for nested sets, so a security or VMTI item is checked and kept as raw bytes,
// without its decoded content.
KlvItem decodeUasItem(std::uint32_t tag, const std::uint8_t* value, std::size_t size) {
    return decodeItem(tag, value, size, NestedSets{});
}

DecodedItems decodeUasDatalinkItems(const std::uint8_t* data, std::size_t size) {
    DecodedItems result;
    // The packet is taken or refused by the same rules as the telemetry set.
    const DecodedPacket packet = decodeUasDatalinkSet(data, size);
    result.status = packet.status;
    if (packet.status != DecodeStatus::kOk) return result;
    result.size = packet.size;

    std::size_t bodyStart = coding::kKeySize;
    std::size_t length = 0;
    // Called to move bodyStart past the length field. The result needs no check, as
    // decodeUasDatalinkSet has just read the same bytes with success.
    coding::readLength(data, size, bodyStart, length);
    UasDatalinkItems& items = result.items;
    items.items.reserve(kTypicalItemCount);
    // Points into result, so the sets land beside the items while the walk below runs.
    const NestedSets nested{&items.security, &items.vmti};
    coding::forEachItem(data, bodyStart, packet.size, [&](std::uint32_t tag, const std::uint8_t* value, std::size_t n) {
        items.items.push_back(decodeItem(tag, value, n, nested));
        return true;
    });

    const std::optional<double> centerLatitude = items.number(kFrameCenterLatitudeTag);
    const std::optional<double> centerLongitude = items.number(kFrameCenterLongitudeTag);
    std::array<CornerPoint, 4> offsets{};
    std::array<CornerPoint, 4> full{};
    // Offsets are relative to the frame centre, so without both centre coordinates there are no
    // offset corners at all.
    bool offsetsComplete = centerLatitude && centerLongitude;
    bool fullComplete = true;
    for (std::uint32_t point = 0; point < 4; ++point) {
        // Point 2, for example, reads tags 30 and 31 here and tags 86 and 87 below.
        const std::optional<double> offsetLatitude = items.number(kFirstOffsetCornerTag + 2 * point);
        const std::optional<double> offsetLongitude = items.number(kFirstOffsetCornerTag + 2 * point + 1);
        if (offsetsComplete && offsetLatitude && offsetLongitude) {
            offsets[point] = {*centerLatitude + *offsetLatitude, *centerLongitude + *offsetLongitude};
        } else {
            // One missing coordinate spoils the whole outline; the flag is not set back for later
            // points.
            offsetsComplete = false;
        }
        const std::optional<double> latitude = items.number(kFirstFullCornerTag + 2 * point);
        const std::optional<double> longitude = items.number(kFirstFullCornerTag + 2 * point + 1);
        if (latitude && longitude) {
            full[point] = {*latitude, *longitude};
        } else {
            fullComplete = false;
        }
    }
    // Corners are published as a complete set of four or not at all.
    if (offsetsComplete) items.offsetCorners = offsets;
    if (fullComplete) items.fullCorners = full;
    return result;
}

KlvItem uasNumberItem(std::uint32_t tag, double value) {
    KlvItem item;
    item.tag = tag;
    item.definition = findUasItemDefinition(tag);
    item.state = item.definition != nullptr ? ItemState::kValue : ItemState::kUnknown;
    item.number = value;
    // Fills both integer fields next to number, because the encoder picks the field by format: a
    // value of 2.6 leaves 3 for plain integers and 2.6 for mapped items. Infinities and NaN leave
    // the integers untouched.
    if (std::isfinite(value)) {
        item.integer = value >= 0 && value < 1.8e19 ? static_cast<std::uint64_t>(std::llround(value)) : 0;
        // The bound keeps the rounded value inside a signed 64-bit integer, whose largest is about
        // 9.22e18.
        item.signedInteger = std::fabs(value) < 9.2e18 ? std::llround(value) : 0;
    }
    return item;
}

KlvItem uasIntegerItem(std::uint32_t tag, std::uint64_t value) {
    KlvItem item = uasNumberItem(tag, static_cast<double>(value));
    // Puts the exact integer back, since the way through double rounds above 2^53:
    // 9007199254740993 would become 9007199254740992.
    item.integer = value;
    return item;
}

KlvItem uasSignedIntegerItem(std::uint32_t tag, std::int64_t value) {
    KlvItem item = uasNumberItem(tag, static_cast<double>(value));
    // Restores the exact integer for the same reason as in uasIntegerItem.
    item.signedInteger = value;
    return item;
}

KlvItem uasTextItem(std::uint32_t tag, const std::string& text) {
    KlvItem item = uasNumberItem(tag, 0);
    item.text = text;
    // With a known text tag the encoder reads text, but with an unknown tag it sends raw, so both
    // are filled.
    item.raw.assign(text.begin(), text.end());
    return item;
}

KlvItem uasBytesItem(std::uint32_t tag, const std::vector<std::uint8_t>& bytes) {
    KlvItem item = uasNumberItem(tag, 0);
    item.raw = bytes;
    return item;
}

// The set is turned into bytes at once, so later changes to it do not reach the item.
KlvItem uasSecurityItem(const SecuritySet& security) { return uasBytesItem(kSecurityTag, encodeSecuritySet(security)); }

KlvItem uasVmtiItem(const VmtiSet& vmti) { return uasBytesItem(kVmtiTag, encodeVmtiSet(vmti)); }

// Returns nothing when the value cannot be expressed in the item's format. An empty vector is
// different: it is a value of length zero.
std::optional<std::vector<std::uint8_t>> encodeUasItemValue(const KlvItem& item) {
    const ItemDefinition* definition =
        item.definition != nullptr ? item.definition : findUasItemDefinition(item.tag);
    // No format can be relied on here, so the bytes go out as they came in.
    if (definition == nullptr || item.state == ItemState::kUnknown || item.state == ItemState::kMalformed) {
        return item.raw;
    }
    if (item.state == ItemState::kOutOfRange) {
        if (definition->format == ItemFormat::kSignedMapped) {
            return bigEndianBytes(std::uint64_t{1} << (8 * definition->length - 1), definition->length);
        }
        if (definition->format == ItemFormat::kImapb) {
            const std::size_t length = keptLength(item, *definition);
            // A finite number has no special pattern to stand for it, so NaN is sent in its place;
            // NaN and the infinities are passed on as they are.
            const double special = std::isfinite(item.number) ? std::nan("") : item.number;
            return bigEndianBytes(*coding::Imapb(definition->minimum, definition->maximum, length).encode(special),
                                  length);
        }
        // decodeValue gives this state to the two formats above only, so another format got it
        // from the caller and raw is all there is.
        return item.raw;
    }
    switch (definition->format) {
        case ItemFormat::kChecksum:
        case ItemFormat::kTimestamp:
            return bigEndianBytes(item.integer, definition->length);
        case ItemFormat::kText:
            return std::vector<std::uint8_t>(item.text.begin(), item.text.end());
        case ItemFormat::kUnsignedMapped: {
            const std::optional<std::uint64_t> raw = unsignedMapped(*definition, item.number);
            if (!raw) return std::nullopt;
            return bigEndianBytes(*raw, definition->length);
        }
        case ItemFormat::kSignedMapped:
            return bigEndianBytes(signedMapped(*definition, item.number), definition->length);
        case ItemFormat::kImapb: {
            // Keeps the width the item was decoded with, so encoding it again does not change its
            // precision.
            const std::size_t length = keptLength(item, *definition);
            const std::optional<std::uint64_t> raw =
                coding::Imapb(definition->minimum, definition->maximum, length).encode(item.number);
            if (!raw) return std::nullopt;
            return bigEndianBytes(*raw, length);
        }
        case ItemFormat::kUnsigned: {
            std::size_t length = definition->length;
            if (definition->variable) {
                length = coding::minimalLength(item.integer);
                // A variable item may grow but does not shrink below its decoded width: 300 needs
                // two bytes, yet goes out in four if it came in four.
                if (item.raw.size() > length && item.raw.size() <= kMaxIntegerBytes) length = item.raw.size();
            } else if (coding::minimalLength(item.integer) > length) {
                // Dropping the item is better than cutting high bytes: 300 in one byte would read
                // as 44.
                return std::nullopt;
            }
            return bigEndianBytes(item.integer, length);
        }
        case ItemFormat::kSigned: {
            std::size_t length = definition->length;
            // The sign bit needs room as well, so 200 takes two bytes here but one as an unsigned
            // item.
            const std::size_t needed = coding::minimalSignedLength(item.signedInteger);
            if (definition->variable) {
                length = needed;
                if (item.raw.size() > length && item.raw.size() <= kMaxIntegerBytes) length = item.raw.size();
            } else if (needed > length) {
                return std::nullopt;
            }
            return bigEndianBytes(static_cast<std::uint64_t>(item.signedInteger), length);
        }
        case ItemFormat::kLocalSet:
            // Raw bytes win over the entries. To make changed entries of a decoded set count,
            // clear raw first.
            if (item.raw.empty() && !item.items.empty()) {
                std::vector<std::uint8_t> out;
                for (const RawItem& nested : item.items) coding::appendItem(out, nested.tag, nested.value);
                return out;
            }
            return item.raw;
        case ItemFormat::kUasItemSet:
            // The same rule as for local sets: uasItems is encoded only when raw is empty.
            if (item.raw.empty() && !item.uasItems.empty()) return encodeItemList(item.uasItems);
            return item.raw;
        case ItemFormat::kFrameRatePack:
            // A changed number likewise has no effect while raw still holds the decoded pack.
            if (item.raw.empty()) {
                // Whole rates as the numerator alone, others in thousandths.
                std::vector<std::uint8_t> out;
                // Refuses zero, negative rates and NaN. The upper bound keeps number * 1000 well
                // inside a 64-bit integer.
                if (!(item.number > 0 && item.number < 1e12)) return std::nullopt;
                if (item.number == std::floor(item.number)) {
                    coding::appendTag(out, static_cast<std::uint64_t>(item.number));
                } else {
                    // A rate of 29.97 is written as 29970 over 1000. appendTag serves as the
                    // number writer, in the form readOid takes apart.
                    coding::appendTag(out, static_cast<std::uint64_t>(std::llround(item.number * 1000.0)));
                    coding::appendTag(out, 1000);
                }
                return out;
            }
            return item.raw;
        case ItemFormat::kBytes:
        case ItemFormat::kSecuritySet:
        case ItemFormat::kVmtiSet:
            return item.raw;
    }
    return item.raw;
}

// Items go out in the order given, without sorting or a check for duplicates.
std::vector<std::uint8_t> encodeUasDatalinkItems(const std::vector<KlvItem>& items) {
    return coding::framePacket(kUasDatalinkKey, encodeItemList(items));
}

}  // namespace klv
}  // namespace qvar
