#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvSecurity.h"
#include "qv_ar_engine/KlvVmti.h"
#include "qv_ar_engine/Records.h"

namespace overlay {

/// The telemetry of a video's KLV metadata: the packets of its KLV streams as
/// they are read, and which of them a frame takes.
///
/// Every stream that carries UAS Datalink Local Set packets is followed; the
/// one used is the stream whose packets make telemetry records, streams with
/// presentation times before streams without, then the one with the most
/// records (of equals, the first that made one). A frame takes the latest
/// good packet of that stream that is due by the frame:
/// - a packet with a presentation time, when that time is at or before the
///   frame's;
/// - a packet without (asynchronous metadata) that carries a precision time
///   stamp, when its stamp, counted from the stream's first stamped packet
///   and placed at the first frame's presentation time, is at or before the
///   frame's time: this survives a remux that moves all such packets ahead
///   of the video;
/// - else by file position, at or before the frame's.
/// Packets that fail the checksum or decoding are counted and skipped, so a
/// frame falls back to the last good one, but for at most kMaxAgeSeconds;
/// older telemetry gives the frame none.
///
/// Detections come with the telemetry (item 74 of the packet a frame takes)
/// or, when that packet has none, from VMTI packets of their own on another
/// KLV stream (the first that carries them): the latest one due by the frame
/// by the same rules of time and file position, for at most kMaxAgeSeconds.
/// Not thread-safe.
class KlvTrack {
public:
    static constexpr double kMaxAgeSeconds = 1.0;

    /// One KLV data packet of stream `stream`. time: its presentation time
    /// (seconds), when it has one; position: its byte position in the file
    /// (-1 unknown); stamp: the media time (seconds) at which it was read, the
    /// presentation time of the video read last before it when it has none.
    /// Returns the packet's precision time stamp in seconds from the stream's
    /// first stamped packet, when it carries one.
    std::optional<double> add(int stream, std::optional<double> time, std::int64_t position, double stamp,
                              const std::uint8_t* data, std::size_t size);

    /// What a frame takes.
    struct Telemetry {
        qvar::TelemetryRecord record;
        qvar::klv::UasDatalinkSet set;
        /// Where the record's altitude and ground height come from.
        qvar::klv::RecordHeights heights = qvar::klv::RecordHeights::kMeanSeaLevel;
        std::optional<qvar::klv::VmtiSet> vmti;              ///< the packet's detections (item 74)
        std::optional<qvar::klv::SecuritySet> security;      ///< the packet's security set (item 48)
        /// The sensor's corner points (items 82-89, else 26-33): upper left,
        /// upper right, lower right, lower left.
        std::optional<std::array<qvar::klv::CornerPoint, 4>> corners;
    };

    /// The telemetry of a frame shown at time (seconds) whose packet starts at
    /// position (-1 unknown), in a video whose first frame is shown at
    /// firstFrameTime (seconds); none when no good packet is due by it, when
    /// that packet is older than kMaxAgeSeconds, or when its set does not
    /// convert into a record.
    std::optional<Telemetry> telemetryFor(std::optional<double> time, std::int64_t position,
                                          std::optional<double> firstFrameTime = std::nullopt) const;

    /// The stream used, once one carried a local set.
    std::optional<int> stream() const;
    /// Packets of that stream read.
    std::size_t packetsRead() const;
    /// Packets of that stream refused (checksum, decoding, no local set).
    std::size_t packetsRejected() const;
    /// Whether the packets of that stream carry presentation times.
    bool timed() const;
    /// Streams on which a local set turned up.
    std::size_t localSetStreams() const { return streams_.size(); }
    /// The stream of VMTI packets of their own, once one turned up.
    std::optional<int> vmtiStream() const { return vmtiStream_; }

private:
    struct Entry {
        std::optional<double> time;
        std::optional<double> stampOffset;  // precision time stamp from the stream's first (seconds)
        std::int64_t position;
        double stamp;
        qvar::klv::UasDatalinkSet set;
        std::optional<qvar::TelemetryRecord> record;
        qvar::klv::RecordHeights heights;
        std::optional<qvar::klv::VmtiSet> vmti;
        std::optional<qvar::klv::SecuritySet> security;
        std::optional<std::array<qvar::klv::CornerPoint, 4>> corners;
    };
    struct Stream {
        int index = -1;
        std::deque<Entry> entries;  // good packets, in reading order
        std::optional<std::uint64_t> firstTimestamp;  // microseconds
        std::size_t read = 0;
        std::size_t rejected = 0;
        std::size_t records = 0;
        bool timed = false;
    };

    const Stream* chosen() const;
    const qvar::klv::VmtiSet* standaloneVmti(std::optional<double> time, std::int64_t position) const;

    struct VmtiEntry {
        std::optional<double> time;
        std::int64_t position;
        qvar::klv::VmtiSet set;
    };
    std::optional<int> vmtiStream_;
    std::deque<VmtiEntry> vmtiEntries_;  // good VMTI packets of that stream, in reading order

    std::vector<Stream> streams_;  // in the order their first local set turned up
};

}  // namespace overlay
