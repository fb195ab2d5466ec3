#pragma once

// The byte-level pieces that every KLV local set of the library shares: BER
// lengths, BER-OID tags, big-endian integers, and their writers. A local set
// is a run of items, each a BER-OID tag, a BER length and that many bytes.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv_ar_engine/Klv.h"

namespace qvar {
namespace klv {
namespace coding {

constexpr std::size_t kKeySize = 16;
constexpr std::uint32_t kChecksumTag = 1;
constexpr std::size_t kChecksumSize = 2;
// BER lengths of more than four bytes and tags of more than four BER-OID bytes
// (28 bits) describe nothing a packet of these sets can hold.
constexpr std::size_t kMaxLengthBytes = 4;
constexpr std::size_t kMaxTagBytes = 4;

inline std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t length) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value << 8 | bytes[i];
    return value;
}

// Reads a BER length at data[position], within end. Short form below 128; long
// form 0x80 | n followed by n bytes, n from 1 to 4.
inline DecodeStatus readLength(const std::uint8_t* data, std::size_t end, std::size_t& position,
                               std::size_t& length) {
    if (position >= end) return DecodeStatus::kTruncated;
    const std::uint8_t first = data[position++];
    if (first < 0x80) {
        length = first;
        return DecodeStatus::kOk;
    }
    const std::size_t bytes = first & 0x7F;
    if (bytes == 0 || bytes > kMaxLengthBytes) return DecodeStatus::kBadLength;
    if (end - position < bytes) return DecodeStatus::kTruncated;
    length = static_cast<std::size_t>(bigEndian(data + position, bytes));
    position += bytes;
    return DecodeStatus::kOk;
}

// Reads a BER-OID tag: seven bits per byte, most significant first, every byte
// but the last with its top bit set.
inline DecodeStatus readTag(const std::uint8_t* data, std::size_t end, std::size_t& position, std::uint32_t& tag) {
    tag = 0;
    for (std::size_t count = 0; count < kMaxTagBytes; ++count) {
        if (position >= end) return DecodeStatus::kTruncated;
        const std::uint8_t byte = data[position++];
        tag = tag << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return DecodeStatus::kOk;
    }
    return DecodeStatus::kBadLength;
}

// Reads one item header (tag and length) at position and checks that its value
// lies within end; position is left at the value's first byte.
inline DecodeStatus readItemHeader(const std::uint8_t* data, std::size_t end, std::size_t& position,
                                   std::uint32_t& tag, std::size_t& length) {
    DecodeStatus status = readTag(data, end, position, tag);
    if (status != DecodeStatus::kOk) return status;
    if ((status = readLength(data, end, position, length)) != DecodeStatus::kOk) return status;
    return end - position < length ? DecodeStatus::kTruncated : DecodeStatus::kOk;
}

// Reads a BER-OID integer (seven bits per byte) of at most nine bytes.
inline bool readOid(const std::uint8_t* data, std::size_t end, std::size_t& position, std::uint64_t& value) {
    value = 0;
    for (std::size_t count = 0; count < 9; ++count) {
        if (position >= end) return false;
        const std::uint8_t byte = data[position++];
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// The two's complement integer of length (1 to 8) big-endian bytes.
inline std::int64_t signExtend(std::uint64_t raw, std::size_t length) {
    if (length >= 8) return static_cast<std::int64_t>(raw);
    const std::uint64_t signBit = std::uint64_t{1} << (8 * length - 1);
    return static_cast<std::int64_t>(raw) - static_cast<std::int64_t>((raw & signBit) << 1);
}

// The fewest bytes (1 to 8) that hold a two's complement integer.
inline std::size_t minimalSignedLength(std::int64_t value) {
    std::size_t bytes = 1;
    while (bytes < 8) {
        const std::int64_t limit = std::int64_t{1} << (8 * bytes - 1);
        if (value >= -limit && value < limit) break;
        ++bytes;
    }
    return bytes;
}

// Walks a local set's items (tag, length, value) over [begin, end); calls
// item(tag, value, length) for each. False when a header or value runs past
// end or a tag is over-long.
template <typename ItemFunction>
bool forEachItem(const std::uint8_t* data, std::size_t begin, std::size_t end, ItemFunction&& item) {
    std::size_t position = begin;
    while (position < end) {
        std::uint32_t tag = 0;
        std::size_t length = 0;
        if (readItemHeader(data, end, position, tag, length) != DecodeStatus::kOk) return false;
        if (!item(tag, data + position, length)) return false;
        position += length;
    }
    return true;
}

inline void appendLength(std::vector<std::uint8_t>& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::size_t bytes = 1;
    while (bytes < kMaxLengthBytes && (length >> (8 * bytes)) != 0) ++bytes;
    out.push_back(static_cast<std::uint8_t>(0x80 | bytes));
    for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// A BER-OID: seven bits per byte, most significant first. Also the form of
// the VMTI target ids and of the tags.
inline void appendTag(std::vector<std::uint8_t>& out, std::uint64_t tag) {
    std::size_t groups = 1;
    while (groups < 10 && (tag >> (7 * groups)) != 0) ++groups;
    for (std::size_t i = groups; i-- > 0;) {
        const auto bits = static_cast<std::uint8_t>((tag >> (7 * i)) & 0x7F);
        out.push_back(i == 0 ? bits : static_cast<std::uint8_t>(bits | 0x80));
    }
}

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t raw, std::size_t length) {
    for (std::size_t i = length; i-- > 0;) out.push_back(static_cast<std::uint8_t>(i < 8 ? raw >> (8 * i) : 0));
}

inline void appendItem(std::vector<std::uint8_t>& out, std::uint32_t tag, std::uint64_t raw, std::size_t length) {
    appendTag(out, tag);
    appendLength(out, length);
    appendBigEndian(out, raw, length);
}

inline void appendItem(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::vector<std::uint8_t>& value) {
    appendTag(out, tag);
    appendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

// The fewest bytes that hold an unsigned integer (at least one).
inline std::size_t minimalLength(std::uint64_t value) {
    std::size_t bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
    return bytes;
}

// Key, BER length, the items, then the checksum item over everything before
// its value.
std::vector<std::uint8_t> framePacket(const std::array<std::uint8_t, 16>& key, const std::vector<std::uint8_t>& items);

}  // namespace coding
}  // namespace klv
}  // namespace qvar
