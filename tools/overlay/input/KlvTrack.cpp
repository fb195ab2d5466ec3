/*
 * Keeps the recent KLV packets of each stream and picks the telemetry that belongs to a video
 * frame. add() scans a packet and stores its newest local set, the converted record and the nested
 * sets as one entry of a bounded queue. telemetryFor() picks the best stream so far, walks its
 * queue back from the newest entry to one that is due, and fills in detections from a separate
 * VMTI stream when that entry has none. The stream is chosen anew on each call, so the answer can
 * change as packets arrive.
 */
#include "overlay/input/KlvTrack.h"

#include <algorithm>

#include "qv_ar_engine/KlvItems.h"

namespace overlay {
namespace {

// Presentation times of different streams meet in seconds, rounded from
// their own time bases: a packet counts as at the frame's time within this.
constexpr double kSameTimeSeconds = 1e-4;
// Packets kept for frames still to come: several seconds of one per frame.
constexpr std::size_t kMaxEntries = 512;
constexpr double kMicroseconds = 1e-6;

// The nested sets (detections, security) of the last good local set in a
// buffer, found where its key starts and decoded with all its items.
void addNestedSets(const std::uint8_t* data, std::size_t size, std::optional<qvar::klv::VmtiSet>& vmti,
                   std::optional<qvar::klv::SecuritySet>& security,
                   std::optional<std::array<qvar::klv::CornerPoint, 4>>& corners) {
    const auto& key = qvar::klv::kUasDatalinkKey;
    std::size_t offset = 0;
    while (offset + key.size() <= size) {
        const std::uint8_t* found = std::search(data + offset, data + size, key.begin(), key.end());
        if (found == data + size) break;
        offset = static_cast<std::size_t>(found - data);
        const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(data + offset, size - offset);
        // A size of 0 counts as a failure, since it would leave the offset in place and repeat the
        // loop forever. Moving on by one byte skips this key but still finds a good set that
        // starts inside the refused stretch.
        if (decoded.status != qvar::klv::DecodeStatus::kOk || decoded.size == 0) {
            ++offset;
            continue;
        }
        // Each good set overwrites all three outputs, so what remains comes from the last one and
        // not from a mix.
        vmti = decoded.items.vmti;
        security = decoded.items.security;
        corners = decoded.items.fullCorners ? decoded.items.fullCorners : decoded.items.offsetCorners;
        offset += decoded.size;
    }
}

}  // namespace

std::optional<double> KlvTrack::add(int stream, std::optional<double> time, std::int64_t position, double stamp,
                                    const std::uint8_t* data, std::size_t size) {
    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(data, size);
    Stream* state = nullptr;
    for (Stream& known : streams_) {
        if (known.index == stream) state = &known;
    }
    if (!state) {
        // A stream is followed once a local set is found on it, even a rejected one. From then on
        // its packets no longer reach this VMTI branch.
        if (scan.sets.empty() && scan.rejected == 0) {
            // Another kind of KLV: detections of their own, or something else.
            if (vmtiStream_ && *vmtiStream_ != stream) return std::nullopt;
            const qvar::klv::VmtiScan vmti = qvar::klv::scanVmtiPackets(data, size);
            if (vmti.sets.empty()) return std::nullopt;
            vmtiStream_ = stream;
            vmtiEntries_.push_back(VmtiEntry{time, position, vmti.sets.back()});
            if (vmtiEntries_.size() > kMaxEntries) vmtiEntries_.pop_front();
            return std::nullopt;
        }
        streams_.push_back(Stream{});
        // Taken after the push_back, which may move the vector's elements; nothing more is added
        // to streams_ during this call.
        state = &streams_.back();
        state->index = stream;
    }
    // Counts refused packets as well: ten packets with two bad ones give read 10 and rejected 2.
    ++state->read;
    if (scan.sets.empty()) {
        ++state->rejected;
        return std::nullopt;
    }
    if (time) state->timed = true;
    // Several sets in one packet: the last one is the newest.
    const qvar::klv::UasDatalinkSet& set = scan.sets.back();
    std::optional<double> stampOffset;
    if (set.timestamp) {
        if (!state->firstTimestamp) state->firstTimestamp = set.timestamp;
        // Both stamps become doubles before the subtraction, so one earlier than the first gives a
        // negative offset where unsigned arithmetic would wrap around. A first stamp of 5000000
        // and a later one of 6500000 give 1.5 s.
        stampOffset = (static_cast<double>(*set.timestamp) - static_cast<double>(*state->firstTimestamp)) *
                      kMicroseconds;
    }
    qvar::klv::TelemetryConversion converted = qvar::klv::convertTelemetry(set);
    // The fourth value, the packet's own time or else the media time passed in, is what
    // telemetryFor() measures age from when it matches by file position.
    Entry entry{time,          stampOffset,  position,     time ? *time : stamp, set, std::move(converted.record),
                converted.heights, std::nullopt, std::nullopt, std::nullopt};
    // An entry without a record is stored all the same: as the latest one due, it leaves the frame
    // without telemetry.
    if (entry.record) ++state->records;
    addNestedSets(data, size, entry.vmti, entry.security, entry.corners);
    state->entries.push_back(std::move(entry));
    if (state->entries.size() > kMaxEntries) state->entries.pop_front();
    return stampOffset;
}

// Compares the streams by the class's order of preference, so 3 records with presentation times
// win over 50 without. The comparisons are strict, which leaves a tie with the earlier stream. The
// pointer holds only until the next add().
const KlvTrack::Stream* KlvTrack::chosen() const {
    const Stream* best = nullptr;
    for (const Stream& stream : streams_) {
        if (!best) {
            best = &stream;
            continue;
        }
        const bool makesRecords = stream.records > 0;
        const bool bestMakesRecords = best->records > 0;
        if (makesRecords != bestMakesRecords) {
            if (makesRecords) best = &stream;
        } else if (stream.timed != best->timed) {
            if (stream.timed) best = &stream;
        } else if (stream.records > best->records) {
            best = &stream;
        }
    }
    return best;
}

std::optional<int> KlvTrack::stream() const {
    const Stream* stream = chosen();
    return stream ? std::optional<int>(stream->index) : std::nullopt;
}

std::size_t KlvTrack::packetsRead() const {
    const Stream* stream = chosen();
    return stream ? stream->read : 0;
}

std::size_t KlvTrack::packetsRejected() const {
    const Stream* stream = chosen();
    return stream ? stream->rejected : 0;
}

bool KlvTrack::timed() const {
    const Stream* stream = chosen();
    return stream && stream->timed;
}

std::optional<KlvTrack::Telemetry> KlvTrack::telemetryFor(std::optional<double> time, std::int64_t position,
                                                          std::optional<double> firstFrameTime) const {
    const Stream* stream = chosen();
    if (!stream) return std::nullopt;
    const Entry* chosenEntry = nullptr;
    double chosenStamp = 0.0;
    // Newest first, so the first entry that is due ends the search. Each entry is judged by the
    // first rule both sides have the data for; if it is not due by that rule, the later rules are
    // not tried and the search moves to an older entry.
    for (auto it = stream->entries.rbegin(); it != stream->entries.rend() && !chosenEntry; ++it) {
        if (it->time && time) {
            if (*it->time <= *time + kSameTimeSeconds) {
                chosenEntry = &*it;
                chosenStamp = *it->time;
            }
        } else if (it->stampOffset && time && firstFrameTime) {
            // With the first frame at 2.0 s and an offset of 1.5 s the packet is due at 3.5 s; a
            // frame at 3.4 s passes over it.
            const double due = *firstFrameTime + *it->stampOffset;
            if (due <= *time + kSameTimeSeconds) {
                chosenEntry = &*it;
                chosenStamp = due;
            }
        } else if (it->position >= 0 && position >= 0) {
            if (it->position <= position) {
                chosenEntry = &*it;
                chosenStamp = it->stamp;
            }
        }
    }
    if (!chosenEntry) return std::nullopt;
    // Age can be checked only for a frame with a time. A packet stamped 3.5 s serves frames up to
    // 4.5 s.
    if (time && *time - chosenStamp > kMaxAgeSeconds) return std::nullopt;
    if (!chosenEntry->record) return std::nullopt;
    Telemetry telemetry{*chosenEntry->record, chosenEntry->set,      chosenEntry->heights,
                        chosenEntry->vmti,    chosenEntry->security, chosenEntry->corners};
    if (!telemetry.vmti) {
        if (const qvar::klv::VmtiSet* own = standaloneVmti(time, position)) telemetry.vmti = *own;
    }
    return telemetry;
}

const qvar::klv::VmtiSet* KlvTrack::standaloneVmti(std::optional<double> time, std::int64_t position) const {
    for (auto it = vmtiEntries_.rbegin(); it != vmtiEntries_.rend(); ++it) {
        if (it->time && time) {
            // A packet still to come is skipped, but the first one due decides: if it is too old,
            // the older ones behind it are not tried.
            if (*it->time > *time + kSameTimeSeconds) continue;
            return *time - *it->time <= kMaxAgeSeconds ? &it->set : nullptr;
        }
        // The pointer refers into vmtiEntries_, which add() may change, so telemetryFor() copies
        // the set at once.
        if (it->position >= 0 && position >= 0 && it->position <= position) return &it->set;
    }
    return nullptr;
}

}  // namespace overlay
