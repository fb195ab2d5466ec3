#pragma once

// Every item of a UAS Datalink Local Set packet, not only the ones the
// telemetry record is made of: the registry of the items the local set
// defines (tags 1 to 143, each with its name, format, range and unit), the
// decoding of a packet into all its items in engineering units, and the
// encoding of items into a packet.
//
// A packet is accepted or refused exactly as decodeUasDatalinkSet does (same
// key, lengths, checksum and the lengths of the telemetry items); within an
// accepted packet an item whose value does not fit its format is kept raw
// and marked malformed instead of refusing the packet. Unknown tags are kept
// raw. The nested security set (tag 48) and VMTI set (tag 74) are decoded
// into their own structures (KlvSecurity.h, KlvVmti.h). The functions hold no
// state and may be called from any thread; they never read past the bytes
// they are given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/KlvSecurity.h"
#include "qv_ar_engine/KlvVmti.h"

namespace qvar {
namespace klv {

/// How an item's value bytes become its value.
enum class ItemFormat {
    kChecksum,        ///< two-byte unsigned integer (tag 1)
    kTimestamp,       ///< eight-byte unsigned integer, microseconds since 1970 (UTC)
    kText,            ///< characters (ISO 646 / UTF-8), kept as given
    kUnsignedMapped,  ///< unsigned integer of length bytes, 0 .. 2^(8 length) - 1 onto minimum .. maximum
    kSignedMapped,    ///< two's complement of length bytes onto -maximum .. maximum; the most negative
                      ///< integer is the reserved "out of range" value
    kImapb,           ///< the floating-point-to-integer mapping IMAPB(minimum, maximum, length), any length;
                      ///< integers with the top bit set are reserved (infinities, NaN, "out of range")
    kUnsigned,        ///< unsigned integer (counts, codes, flags), 1 to 8 bytes
    kSigned,          ///< two's complement integer, 1 to 8 bytes
    kBytes,           ///< bytes without a decoded structure (identifiers, packs, lists)
    kLocalSet,        ///< a nested local set: its items are kept (tag and bytes)
    kUasItemSet,      ///< a nested local set of this set's own items (segment, amend): decoded as items
    kSecuritySet,     ///< the security local set (tag 48)
    kVmtiSet,         ///< the VMTI local set (tag 74)
    kFrameRatePack,   ///< numerator and optional denominator, each a BER-OID (frames per second)
};

/// One item of the registry.
struct ItemDefinition {
    std::uint32_t tag;
    const char* name;     ///< the item's name, e.g. "Platform Heading Angle"
    ItemFormat format;
    std::size_t length;   ///< the value's length in bytes; for variable items the length the encoder writes
    bool variable;        ///< whether other lengths (1 to 8 bytes for numbers) are accepted
    double minimum;       ///< the mapping's range (mapped and IMAPB formats)
    double maximum;
    const char* unit;     ///< "deg", "m", "m/s", "s", "us", ..., empty for codes, text and sets
};

/// The registry, in tag order (1 to 143, every tag once).
QVAR_EXPORT const std::vector<ItemDefinition>& uasItemDefinitions();

/// The registry's entry of a tag, or null when the tag is not defined.
QVAR_EXPORT const ItemDefinition* findUasItemDefinition(std::uint32_t tag);

/// The smallest change of value one integer step of an item's mapping makes
/// at the item's length (or the given length for variable IMAPB items); 1 for
/// integers, 0 for items that are not numbers.
QVAR_EXPORT double uasItemStep(const ItemDefinition& definition, std::size_t length = 0);

/// What an item's bytes came to.
enum class ItemState {
    kValue,       ///< decoded: number, integer, text, items or the nested set hold the value
    kOutOfRange,  ///< the reserved "out of range" value (number is then not a value; for IMAPB it may
                  ///< hold an infinity or NaN the integer stands for)
    kMalformed,   ///< the value does not fit the item's format; raw holds its bytes
    kUnknown,     ///< the tag is not in the registry; raw holds its bytes
};

/// One decoded item.
struct KlvItem {
    std::uint32_t tag = 0;
    const ItemDefinition* definition = nullptr;  ///< null for unknown tags
    ItemState state = ItemState::kUnknown;
    double number = 0;               ///< engineering units, for every numeric format (in the definition's unit)
    std::uint64_t integer = 0;       ///< unsigned, timestamp and checksum formats: the integer itself
    std::int64_t signedInteger = 0;  ///< signed format: the integer itself
    std::string text;                ///< text format
    std::vector<std::uint8_t> raw;   ///< the value's bytes as they stood in the packet
    std::vector<RawItem> items;      ///< nested local set: its items
    std::vector<KlvItem> uasItems;   ///< nested set of this set's own items: decoded (one level: a
                                     ///< segment or amend set inside one is kept as its bytes)
};

/// A corner of the image on the ground, degrees (WGS 84).
struct CornerPoint {
    double latitude = 0;
    double longitude = 0;
};

/// Every item of one packet.
struct UasDatalinkItems {
    std::vector<KlvItem> items;  ///< in packet order, the checksum item included

    /// The first item of a tag, or null.
    QVAR_EXPORT const KlvItem* find(std::uint32_t tag) const;
    /// The number of the first item of a tag when it decoded to a value.
    QVAR_EXPORT std::optional<double> number(std::uint32_t tag) const;

    std::optional<SecuritySet> security;  ///< tag 48, when present and well formed
    std::optional<VmtiSet> vmti;          ///< tag 74, when present and well formed
    /// Tags 26 to 33 added to the frame centre (23, 24): points 1 to 4, when all
    /// ten items hold values.
    std::optional<std::array<CornerPoint, 4>> offsetCorners;
    /// Tags 82 to 89: points 1 to 4, when all eight hold values.
    std::optional<std::array<CornerPoint, 4>> fullCorners;
};

/// The result of decoding one packet into all its items.
struct DecodedItems {
    DecodeStatus status = DecodeStatus::kTruncated;  ///< as decodeUasDatalinkSet gives for the same bytes
    UasDatalinkItems items;                          ///< meaningful when status is kOk
    std::size_t size = 0;                            ///< bytes of the whole packet when status is kOk
};

/// Decodes the packet that starts at data[0] into all its items; size is the
/// number of bytes that may be read. Never reads data[size] or beyond.
QVAR_EXPORT DecodedItems decodeUasDatalinkItems(const std::uint8_t* data, std::size_t size);

/// Decodes the bytes of one item's value by the registry (an unknown tag
/// gives a kUnknown item holding the bytes).
QVAR_EXPORT KlvItem decodeUasItem(std::uint32_t tag, const std::uint8_t* value, std::size_t size);

/// Items for the encoder, from a value in engineering units, an integer, a
/// text, a nested set or raw bytes. The tag must be in the registry with a
/// format that takes such a value (else the item holds the bytes as given).
QVAR_EXPORT KlvItem uasNumberItem(std::uint32_t tag, double value);
QVAR_EXPORT KlvItem uasIntegerItem(std::uint32_t tag, std::uint64_t value);
QVAR_EXPORT KlvItem uasSignedIntegerItem(std::uint32_t tag, std::int64_t value);
QVAR_EXPORT KlvItem uasTextItem(std::uint32_t tag, const std::string& text);
QVAR_EXPORT KlvItem uasBytesItem(std::uint32_t tag, const std::vector<std::uint8_t>& bytes);
QVAR_EXPORT KlvItem uasSecurityItem(const SecuritySet& security);
QVAR_EXPORT KlvItem uasVmtiItem(const VmtiSet& vmti);

/// The value bytes an item is written as: numbers scaled to the item's
/// integer and rounded to the nearest step (IMAPB: truncated, as its mapping
/// is defined), a value beyond a signed mapping's range as the reserved
/// value, an infinity or NaN of an IMAPB item as its reserved integer;
/// nothing when an unsigned mapping cannot hold the value, or an IMAPB value
/// lies above its range or below what its integer 0 stands for. kOutOfRange items
/// are written as their reserved value, kUnknown and kMalformed ones as raw.
QVAR_EXPORT std::optional<std::vector<std::uint8_t>> encodeUasItemValue(const KlvItem& item);

/// Encodes items as one packet, in the order given (a checksum item among
/// them is left out; the packet's checksum comes last). Items that cannot be
/// written (see encodeUasItemValue) are left out.
QVAR_EXPORT std::vector<std::uint8_t> encodeUasDatalinkItems(const std::vector<KlvItem>& items);

}  // namespace klv
}  // namespace qvar
