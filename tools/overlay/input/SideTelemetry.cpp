/*
 * Puts three kinds of side telemetry behind one SideTelemetry: drone subtitles, a CSV with a
 * column mapping, and a file with one row per frame. read or fromSubtitles fills one of
 * subtitles_, mapped_ and rows_, and frameAt and describe test the first two to choose their path,
 * with rows_ as what remains. telemetryBesideVideo decides between a file named in the options and
 * subtitles inside the video, and returns nothing when neither applies.
 */
#include "overlay/input/SideTelemetry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "overlay/input/EmbeddedSubtitles.h"
#include "overlay/input/InputError.h"

namespace overlay {
namespace {

// Only the path is lowered, so the suffix must be given in lower case: "FLIGHT.SRT" matches
// ".srt".
bool endsWith(const std::string& path, const std::string& suffix) {
    if (path.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = path[path.size() - suffix.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

SubtitleTelemetryOptions subtitleOptions(const SideTelemetryOptions& options) {
    SubtitleTelemetryOptions out;
    out.frameAspect = options.frameAspect;
    out.horizontalFieldOfView = options.horizontalFieldOfView;
    out.groundHeightAt = options.groundHeightAt;
    out.strict = options.strict;
    return out;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The extension counts only under kAuto; with another explicit format even a .srt path is not read
// as subtitles. read asks this first, so subtitles win over a column mapping.
bool isSubtitleTelemetry(const std::string& path, TelemetryFormat format) {
    return format == TelemetryFormat::kSubtitles || (format == TelemetryFormat::kAuto && endsWith(path, ".srt"));
}

SideTelemetry SideTelemetry::read(const SideTelemetryOptions& options) {
    SideTelemetry telemetry;
    telemetry.name_ = options.path;
    if (isSubtitleTelemetry(options.path, options.format)) {
        telemetry.kind_ = "drone subtitles";
        telemetry.subtitles_ = readSubtitleTelemetry(options.path, subtitleOptions(options));
    } else if (!options.columns.empty()) {
        telemetry.kind_ = "CSV with a column mapping";
        MappedTelemetryOptions mapped;
        mapped.timeOffset = options.timeOffset;
        mapped.horizontalFieldOfView = options.horizontalFieldOfView;
        mapped.groundHeightAt = options.groundHeightAt;
        try {
            telemetry.mapped_ = readMappedTelemetryCsv(options.path, options.columns, mapped);
        } catch (const ColumnMappingError& error) {
            throw InputError(options.path, std::string("--columns: ") + error.what());
        }
    } else {
        telemetry.kind_ = "telemetry file, one row per frame";
        telemetry.rows_ = readTelemetry(options.path, options.format);
        if (options.horizontalFieldOfView) {
            for (TelemetryFrame& row : telemetry.rows_) {
                // The record and the values have to agree, so the new angle is encoded and the
                // values are read back from that record.
                row.values[kFieldOfViewField] = *options.horizontalFieldOfView;
                row.record = encodeTelemetry(row.values);
                row.values = decodeTelemetry(row.record);
            }
        }
    }
    return telemetry;
}

SideTelemetry SideTelemetry::fromSubtitles(const std::string& text, const std::string& name,
                                           const SideTelemetryOptions& options) {
    SideTelemetry telemetry;
    telemetry.name_ = name;
    telemetry.kind_ = "the video's subtitle stream";
    telemetry.subtitles_ = parseSubtitleTelemetry(text, name, subtitleOptions(options));
    return telemetry;
}

// The index matters only to files with one row per frame; the other two kinds go by the time in
// the video. Past the last row, or where a kind has nothing for that time, the result is empty.
std::optional<TelemetryFrame> SideTelemetry::frameAt(std::size_t index, double seconds) const {
    if (subtitles_) {
        const TelemetryFrame* frame = subtitles_->frameAt(seconds);
        if (!frame) return std::nullopt;
        return *frame;
    }
    if (mapped_) return mapped_->frameAt(seconds);
    if (index < rows_.size()) return rows_[index];
    return std::nullopt;
}

std::optional<double> SideTelemetry::startTime() const {
    if (!subtitles_) return std::nullopt;
    // The first block whose date-time parses settles it. Its own start is taken off to get back to
    // the video's start: a block dated 14:22:41 that starts at 10 s gives 14:22:31.
    for (const SubtitleBlock& block : subtitles_->blocks) {
        if (block.dateTime.empty()) continue;
        const std::optional<double> stamp = parseIsoDateTime(block.dateTime);
        if (stamp) return *stamp - block.start;
    }
    return std::nullopt;
}

std::optional<SideTelemetry> telemetryBesideVideo(const OverlayOptions& options, bool ownKlvOrLive, cv::Size size) {
    SideTelemetryOptions side;
    side.path = options.telemetry;
    side.format = options.telemetryFormat;
    side.columns = options.columns;
    side.timeOffset = options.timeOffset;
    side.horizontalFieldOfView = options.horizontalFieldOfView;
    // The cast comes first because integer division would make 1920 by 1080 an aspect of 1.
    side.frameAspect = static_cast<double>(size.width) / size.height;
    side.strict = options.strict;
    // A file named in the options wins even where the video has telemetry of its own; the video's
    // subtitles are tried only when there is neither.
    if (!options.telemetry.empty()) return SideTelemetry::read(side);
    if (ownKlvOrLive) return std::nullopt;
    const std::optional<std::string> text = readEmbeddedSubtitles(options.video);
    if (!text) return std::nullopt;
    return SideTelemetry::fromSubtitles(*text, options.video, side);
}

std::string SideTelemetry::describe() const {
    std::string line = "telemetry: " + name_ + " (" + kind_ + ")";
    if (subtitles_) {
        const SubtitleTelemetry& s = *subtitles_;
        line += ": " + plural(s.blocks.size(), "block", "blocks") + " read, " +
                std::to_string(s.skippedBlocks) + " skipped";
        if (s.skippedBlocks > 0) line += " (the first: " + s.firstSkipped + ")";
        // These blocks were read but gave no record, so they are reported apart from the skipped
        // ones, and the breakdown is left out when all four counts are 0.
        const std::size_t without = s.blocksWithoutPosition + s.blocksWithoutAttitude + s.blocksWithoutFieldOfView +
                                    s.blocksWithoutHeight;
        if (without > 0) {
            line += "; blocks without a record: " + std::to_string(s.blocksWithoutPosition) + " without position, " +
                    std::to_string(s.blocksWithoutAttitude) + " without gimbal pitch, " +
                    std::to_string(s.blocksWithoutFieldOfView) + " without field of view, " +
                    std::to_string(s.blocksWithoutHeight) + " without height";
        }
    } else if (mapped_) {
        line += ": " + plural(mapped_->rows.size(), "row", "rows") + " read";
        // An offset of 0 is not mentioned. %g drops trailing zeros, so 2.5 prints as ", time
        // offset 2.5 s".
        if (mapped_->timeOffset != 0.0) {
            char offset[64];
            std::snprintf(offset, sizeof offset, ", time offset %g s", mapped_->timeOffset);
            line += offset;
        }
    } else {
        line += ": " + plural(rows_.size(), "row", "rows") + " read";
    }
    return line;
}

}  // namespace overlay
