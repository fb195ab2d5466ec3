#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/Records.h"

namespace overlay {

/// The telemetry of a video's KLV metadata: the packets of its KLV streams as
/// they are read, and which of them a frame takes.
///
/// Of several KLV streams the one that carries UAS Datalink Local Set packets
/// is used (the first on which such a packet turns up); the others are
/// ignored. A frame takes the latest good packet whose presentation time is at
/// or before the frame's, or, for packets without presentation time
/// (asynchronous metadata), whose file position is at or before the frame's.
/// Packets that fail the checksum or decoding are counted and skipped, so a
/// frame falls back to the last good one, but for at most kMaxAgeSeconds;
/// older telemetry gives the frame none. Not thread-safe.
class KlvTrack {
public:
    static constexpr double kMaxAgeSeconds = 1.0;

    /// One KLV data packet of stream `stream`. time: its presentation time
    /// (seconds), when it has one; position: its byte position in the file
    /// (-1 unknown); stamp: the media time (seconds) at which it was read, the
    /// presentation time of the video read last before it when it has none.
    void add(int stream, std::optional<double> time, std::int64_t position, double stamp, const std::uint8_t* data,
             std::size_t size);

    /// What a frame takes.
    struct Telemetry {
        qvar::TelemetryRecord record;
        qvar::klv::UasDatalinkSet set;
    };

    /// The telemetry of a frame shown at time (seconds) whose packet starts at
    /// position (-1 unknown); none when no good packet lies at or before it,
    /// when that packet is older than kMaxAgeSeconds, or when its set does not
    /// convert into a record.
    std::optional<Telemetry> telemetryFor(std::optional<double> time, std::int64_t position);

    /// The stream carrying the local set, once one was found.
    std::optional<int> stream() const { return stream_; }
    /// Packets of that stream read.
    std::size_t packetsRead() const { return read_; }
    /// Packets of that stream refused (checksum, decoding, no local set).
    std::size_t packetsRejected() const { return rejected_; }
    /// Whether the packets of that stream carry presentation times.
    bool timed() const { return timed_; }

private:
    struct Entry {
        std::optional<double> time;
        std::int64_t position;
        double stamp;
        qvar::klv::UasDatalinkSet set;
        std::optional<qvar::TelemetryRecord> record;
    };

    std::deque<Entry> entries_;  // good packets of the stream, in reading order
    std::optional<int> stream_;
    std::size_t read_ = 0;
    std::size_t rejected_ = 0;
    bool timed_ = false;
};

}  // namespace overlay
