#include "overlay/input/KlvTrack.h"

namespace overlay {
namespace {

// Presentation times of different streams meet in seconds, rounded from
// their own time bases: a packet counts as at the frame's time within this.
constexpr double kSameTimeSeconds = 1e-4;
// Packets kept for frames still to come: several seconds of one per frame.
constexpr std::size_t kMaxEntries = 512;

}  // namespace

void KlvTrack::add(int stream, std::optional<double> time, std::int64_t position, double stamp,
                   const std::uint8_t* data, std::size_t size) {
    if (stream_ && *stream_ != stream) return;
    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(data, size);
    if (!stream_) {
        if (scan.sets.empty() && scan.rejected == 0) return;  // another kind of KLV
        stream_ = stream;
    }
    ++read_;
    if (scan.sets.empty()) {
        ++rejected_;
        return;
    }
    if (time) timed_ = true;
    // Several sets in one packet: the last one is the newest.
    Entry entry{time, position, time ? *time : stamp, scan.sets.back(), qvar::klv::toTelemetryRecord(scan.sets.back())};
    entries_.push_back(std::move(entry));
    if (entries_.size() > kMaxEntries) entries_.pop_front();
}

std::optional<KlvTrack::Telemetry> KlvTrack::telemetryFor(std::optional<double> time, std::int64_t position) {
    const Entry* chosen = nullptr;
    for (auto it = entries_.rbegin(); it != entries_.rend() && !chosen; ++it) {
        if (it->time && time) {
            if (*it->time <= *time + kSameTimeSeconds) chosen = &*it;
        } else if (it->position >= 0 && position >= 0) {
            if (it->position <= position) chosen = &*it;
        }
    }
    if (!chosen) return std::nullopt;
    if (time && *time - chosen->stamp > kMaxAgeSeconds) return std::nullopt;
    if (!chosen->record) return std::nullopt;
    return Telemetry{*chosen->record, chosen->set};
}

}  // namespace overlay
