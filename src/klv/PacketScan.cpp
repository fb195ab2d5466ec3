#include "PacketScan.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <unordered_map>

#include "KlvCoding.h"

namespace qvar {
namespace klv {
namespace scan {
namespace {

using coding::kChecksumSize;
using coding::kChecksumTag;
using coding::kKeySize;

// One item at a boundary of a chain: the next boundary, or why a walk that
// reaches it stops there.
struct ItemStep {
    enum Kind { kNext, kChecksum, kFault } kind = kFault;
    std::size_t next = 0;        ///< the byte after the item's value
    std::size_t valueStart = 0;  ///< the value's first byte (for the checksum)
    std::size_t length = 0;      ///< the value's length
};

ItemStep stepAt(const std::uint8_t* data, std::size_t size, std::size_t position, ItemLengthRule rule) {
    ItemStep step;
    std::uint32_t tag = 0;
    std::size_t length = 0;
    if (size - position >= 2 && data[position] < 0x80 && data[position + 1] < 0x80) {
        // The common case: a one-byte tag and a short-form length.
        tag = data[position];
        length = data[position + 1];
        position += 2;
        if (size - position < length) return step;
    } else if (coding::readItemHeader(data, size, position, tag, length) != DecodeStatus::kOk) {
        return step;
    }
    step.valueStart = position;
    step.length = length;
    step.next = position + length;
    if (tag == kChecksumTag) {
        step.kind = ItemStep::kChecksum;
    } else {
        const std::size_t required = rule.required(tag);
        step.kind = required != 0 && required != length ? ItemStep::kFault : ItemStep::kNext;
    }
    return step;
}

// The decision of a plain walk over one packet, for the packets before the
// first refusal (valid input never needs more). A walk past kDirectWalkItems
// items gives up undecided: a packet that long is more likely crafted than
// real, and the recording walk then takes over without walking it twice.
constexpr std::size_t kDirectWalkItems = 1024;
enum class WalkResult { kAccepted, kRefused, kUndecided };

WalkResult walkAccepts(const std::uint8_t* data, std::size_t bodyStart, std::size_t end, ItemLengthRule rule,
                       std::size_t packetStart) {
    std::size_t position = bodyStart;
    for (std::size_t items = 0; position < end; ++items) {
        if (items == kDirectWalkItems) return WalkResult::kUndecided;
        const ItemStep step = stepAt(data, end, position, rule);
        if (step.kind == ItemStep::kFault) return WalkResult::kRefused;
        if (step.kind == ItemStep::kChecksum) {
            if (step.length != kChecksumSize || step.next != end) return WalkResult::kRefused;
            const auto expected = static_cast<std::uint16_t>(coding::bigEndian(data + step.valueStart, kChecksumSize));
            return klvChecksum(data + packetStart, step.valueStart - packetStart) == expected ? WalkResult::kAccepted
                                                                                              : WalkResult::kRefused;
        }
        position = step.next;
    }
    return WalkResult::kRefused;
}

// Running 16-bit sums over the buffer: at every kBlock-th byte the sum with
// even offsets (from the buffer's start) as the high byte, and the plain sum;
// the checksum of any range then costs at most two partial blocks.
class RunningSums {
public:
    RunningSums(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The checksum of the bytes [begin, end), begin's byte taken as the high one.
    std::uint16_t checksum(std::size_t begin, std::size_t end) {
        if (blocks_.empty()) sumBlocks();
        const Sums a = at(begin);
        const Sums b = at(end);
        const auto evenHigh = static_cast<std::uint16_t>(b.evenHigh - a.evenHigh);
        if (begin % 2 == 0) return evenHigh;
        const auto plain = static_cast<std::uint16_t>(b.plain - a.plain);
        return static_cast<std::uint16_t>(257u * plain - evenHigh);
    }

private:
    static constexpr std::size_t kBlock = 64;
    struct Sums {
        std::uint16_t evenHigh = 0;
        std::uint16_t plain = 0;
    };

    // Once, at the first checksum asked for.
    void sumBlocks() {
        blocks_.reserve(size_ / kBlock + 1);
        Sums sums;
        for (std::size_t i = 0; i <= size_; ++i) {
            if (i % kBlock == 0) blocks_.push_back(sums);
            if (i < size_) add(sums, i);
        }
    }

    void add(Sums& sums, std::size_t i) const {
        sums.evenHigh = static_cast<std::uint16_t>(sums.evenHigh + (i % 2 == 0 ? data_[i] << 8 : data_[i]));
        sums.plain = static_cast<std::uint16_t>(sums.plain + data_[i]);
    }

    Sums at(std::size_t position) {
        if (position % kBlock == 0) return blocks_[position / kBlock];
        // Many keys can share the end of their checksummed bytes: each
        // position's partial block is summed once.
        const auto cached = cache_.find(position);
        if (cached != cache_.end()) return cached->second;
        Sums sums = blocks_[position / kBlock];
        for (std::size_t i = position - position % kBlock; i < position; ++i) add(sums, i);
        cache_.emplace(position, sums);
        return sums;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::vector<Sums> blocks_;
    std::unordered_map<std::size_t, Sums> cache_;
};

// For every item boundary some walk has passed: the first boundary at or after
// it on its chain where a walk stops for a checksum or a fault (the buffer's
// size when the chain runs off the buffer's end). The chain from a boundary
// does not depend on where its packet began, only the packet's end does, and
// a walk stops before its end only at such a boundary.
template <typename Index>
class ChainMemo {
public:
    ChainMemo(const std::uint8_t* data, std::size_t size, ItemLengthRule rule)
        : data_(data), size_(size), rule_(rule),
          // Zeroed pages from the system: only the pages walks reach are touched.
          stop_(static_cast<Index*>(std::calloc(size + 1, sizeof(Index)))) {
        if (stop_ == nullptr) throw std::bad_alloc();
    }

    std::size_t firstStop(std::size_t start) {
        // First pass: parse the chain until a known boundary or a stop, linking
        // each new boundary to the next one.
        std::size_t position = start;
        std::size_t stop = size_;
        while (position < size_) {
            const Index entry = stop_[position];
            if (entry != 0) {
                stop = static_cast<std::size_t>(entry) - 1;  // resolved: links never outlive a call
                break;
            }
            std::size_t next = 0;
            if (size_ - position >= 2 && data_[position] < 0x80 && data_[position + 1] < 0x80) {
                // The common case, a one-byte tag and a short-form length, without the general reader.
                const std::uint8_t tag = data_[position];
                const std::uint8_t length = data_[position + 1];
                next = position + 2 + length;
                const std::size_t required = rule_.lengths[tag];
                if (next > size_ || tag == kChecksumTag || (required != 0 && required != length)) {
                    stop = position;
                    break;
                }
            } else {
                const ItemStep step = stepAt(data_, size_, position, rule_);
                if (step.kind != ItemStep::kNext) {
                    stop = position;
                    break;
                }
                next = step.next;
            }
            stop_[position] = static_cast<Index>(kLink | next);
            position = next;
        }
        // Second pass, along the links: every boundary learns where its chain stops.
        position = start;
        while (position < stop) {
            const Index entry = stop_[position];
            if ((entry & kLink) == 0) break;
            stop_[position] = static_cast<Index>(stop + 1);
            position = static_cast<std::size_t>(entry & ~kLink);
        }
        return stop;
    }

private:
    // The top bit marks a link to the next boundary, set only within one call.
    static constexpr Index kLink = Index{1} << (8 * sizeof(Index) - 1);

    const std::uint8_t* data_;
    std::size_t size_;
    const ItemLengthTable& rule_;
    struct Free {
        void operator()(Index* table) const { std::free(table); }
    };
    std::unique_ptr<Index[], Free> stop_;  ///< stop + 1 per boundary, 0 where no walk has been
};

class CandidateJudge {
public:
    virtual ~CandidateJudge() = default;
    virtual bool accepts(std::size_t packetStart, std::size_t bodyStart, std::size_t end) = 0;
};

template <typename Index>
class MemoJudge : public CandidateJudge {
public:
    MemoJudge(const std::uint8_t* data, std::size_t size, ItemLengthRule rule)
        : data_(data), size_(size), rule_(rule), chains_(data, size, rule), sums_(data, size) {}

    bool accepts(std::size_t packetStart, std::size_t bodyStart, std::size_t end) override {
        if (bodyStart >= end) return false;
        const std::size_t stop = chains_.firstStop(bodyStart);
        if (stop >= end) return false;
        const ItemStep step = stepAt(data_, size_, stop, rule_);
        if (step.kind != ItemStep::kChecksum || step.length != kChecksumSize || step.next != end) return false;
        const auto expected = static_cast<std::uint16_t>(coding::bigEndian(data_ + step.valueStart, kChecksumSize));
        return sums_.checksum(packetStart, step.valueStart) == expected;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    const ItemLengthTable& rule_;
    ChainMemo<Index> chains_;
    RunningSums sums_;
};

}  // namespace

DecodeStatus checkPacket(const std::uint8_t* data, std::size_t size, const std::array<std::uint8_t, 16>& key,
                         ItemLengthRule rule, std::size_t& bodyStart, std::size_t& packetSize) {
    const std::size_t keyBytes = size < kKeySize ? size : kKeySize;
    if (keyBytes > 0 && std::memcmp(data, key.data(), keyBytes) != 0) return DecodeStatus::kWrongKey;
    if (size < kKeySize) return DecodeStatus::kTruncated;
    std::size_t position = kKeySize;
    std::size_t length = 0;
    DecodeStatus status = coding::readLength(data, size, position, length);
    if (status != DecodeStatus::kOk) return status;
    if (size - position < length) return DecodeStatus::kTruncated;
    bodyStart = position;
    const std::size_t end = position + length;
    while (position < end) {
        std::uint32_t tag = 0;
        std::size_t itemLength = 0;
        if ((status = coding::readItemHeader(data, end, position, tag, itemLength)) != DecodeStatus::kOk) return status;
        if (tag == kChecksumTag) {
            if (itemLength != kChecksumSize || position + kChecksumSize != end) return DecodeStatus::kNoChecksum;
            const auto expected = static_cast<std::uint16_t>(coding::bigEndian(data + position, kChecksumSize));
            if (klvChecksum(data, position) != expected) return DecodeStatus::kBadChecksum;
            packetSize = end;
            return DecodeStatus::kOk;
        }
        const std::size_t required = rule.required(tag);
        if (required != 0 && required != itemLength) return DecodeStatus::kBadItem;
        position += itemLength;
    }
    return DecodeStatus::kNoChecksum;
}

SpanScan scanPackets(const std::uint8_t* data, std::size_t size, const std::array<std::uint8_t, 16>& key,
                     ItemLengthRule rule) {
    SpanScan result;
    std::unique_ptr<CandidateJudge> memo;
    std::size_t position = 0;
    while (position < size) {
        if (size - position >= kKeySize && data[position] == key[0] &&
            std::memcmp(data + position, key.data(), kKeySize) == 0) {
            std::size_t bodyStart = position + kKeySize;
            std::size_t length = 0;
            bool accepted = false;
            if (coding::readLength(data, size, bodyStart, length) == DecodeStatus::kOk && size - bodyStart >= length) {
                const std::size_t end = bodyStart + length;
                WalkResult walk = WalkResult::kUndecided;
                if (!memo) {
                    walk = walkAccepts(data, bodyStart, end, rule, position);
                    // After the first refusal (or a walk too long to trust),
                    // walks may overlap: from here on every item boundary is
                    // walked from once.
                    if (walk != WalkResult::kAccepted) {
                        if (size < (std::size_t{1} << 31) - 1) {
                            memo = std::make_unique<MemoJudge<std::uint32_t>>(data, size, rule);
                        } else {
                            memo = std::make_unique<MemoJudge<std::uint64_t>>(data, size, rule);
                        }
                    }
                }
                accepted = walk == WalkResult::kUndecided ? memo->accepts(position, bodyStart, end)
                                                          : walk == WalkResult::kAccepted;
                if (accepted) {
                    result.packets.push_back({position, end - position});
                    position = end;
                    continue;
                }
            }
            ++result.rejected;
        }
        ++result.otherBytes;
        ++position;
    }
    return result;
}

}  // namespace scan
}  // namespace klv
}  // namespace qvar
