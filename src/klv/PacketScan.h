#pragma once

// Finding the packets of one local set (one Universal Label key) in a buffer
// that may also hold other sets, padding and damaged packets, in time linear
// in the buffer however the packets nest or lie about their lengths.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv_ar_engine/Klv.h"

namespace qvar {
namespace klv {
namespace scan {

/// Where an accepted packet lies in the buffer.
struct PacketSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct SpanScan {
    std::vector<PacketSpan> packets;
    std::size_t rejected = 0;
    std::size_t otherBytes = 0;
};

/// The length an item of a tag must have for its packet to be accepted, 0
/// when any length is; tags from kRuleTags on take any length.
constexpr std::size_t kRuleTags = 128;
struct ItemLengthTable {
    std::uint8_t lengths[kRuleTags] = {};
    std::size_t required(std::uint32_t tag) const { return tag < kRuleTags ? lengths[tag] : 0; }
};
using ItemLengthRule = const ItemLengthTable&;

/// Checks the packet at data[0] by the rules below; size is the number of
/// bytes that may be read. On kOk, packetSize is the packet's size and
/// bodyStart its first item's offset.
DecodeStatus checkPacket(const std::uint8_t* data, std::size_t size, const std::array<std::uint8_t, 16>& key,
                         ItemLengthRule rule, std::size_t& bodyStart, std::size_t& packetSize);

/// The packet rules the scan applies: the key, a BER length that lies within
/// the buffer, items that lie within the packet, no item of a length the rule
/// refuses, and a two-byte checksum item (tag 1) as the last item whose value
/// is the 16-bit sum of every byte before it. A packet is accepted exactly
/// when a decoder that walks it by these rules accepts it.
///
/// Scans from the start: an accepted packet is passed over as a whole; at a
/// refused one the scan goes on one byte after its key's first byte, so that
/// a packet cut short does not hide the next one. Every item header is read a
/// bounded number of times: the first refused walk records, for each item
/// boundary it passes, where that chain of items meets its first checksum or
/// fault, so that later walks through the same bytes stop at once, and the
/// checksums come from running sums over the buffer.
SpanScan scanPackets(const std::uint8_t* data, std::size_t size, const std::array<std::uint8_t, 16>& key,
                     ItemLengthRule rule);

}  // namespace scan
}  // namespace klv
}  // namespace qvar
