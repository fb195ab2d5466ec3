/*
 * Copies a video into a transport stream and adds a KLV packet for the frames that have telemetry
 * beside it. runMux refuses unusable targets and inputs first, then takes the frame size from the
 * video and the field of view from the earliest paired record to set up one footprint calculator.
 * For each frame the muxer asks about, its callback pairs telemetry by index and time, and
 * muxedLocalSet turns record and footprint into packet bytes. Output goes to a hidden file that
 * StagedFile deletes unless the final rename succeeded. describeMuxSummary words the counts.
 */
#include "overlay/MuxRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "overlay/engine/EngineSetup.h"
#include "overlay/engine/VideoCameraSettings.h"
#include "overlay/input/InputError.h"
#include "overlay/input/SideTelemetry.h"
#include "overlay/input/VideoInput.h"
#include "overlay/output/KlvMux.h"
#include "qv_ar_engine/KlvItems.h"
#include "sample/SampleVideo.h"

namespace overlay {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tags of the full-range corner points: latitude and longitude of points 1
// (top left), 2 (top right), 3 (bottom right) and 4 (bottom left).
constexpr std::uint32_t kFirstCornerTag = 82;
// The outline's vertices at the image's corners: it runs along the edges
// with kRaysPerEdge rays each, from the top-left corner.
constexpr std::size_t kCornerVertices[4] = {0, qvar::FootprintCalculator::kRaysPerEdge,
                                            2 * qvar::FootprintCalculator::kRaysPerEdge,
                                            3 * qvar::FootprintCalculator::kRaysPerEdge};

// Removes the staged file unless the run got to naming it.
class StagedFile {
public:
    explicit StagedFile(fs::path path) : path_(std::move(path)) {}
    // Uses the error_code overload, since a destructor must not throw; a file that was never
    // created counts as no error.
    ~StagedFile() {
        std::error_code error;
        if (!kept_) fs::remove(path_, error);
    }
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

}  // namespace

std::vector<std::uint8_t> muxedLocalSet(const TelemetryFrame& frame, cv::Size size, std::uint64_t timestamp,
                                        const qvar::FrameFootprint& footprint) {
    // Height over width: 1920 x 1080 gives 0.5625. Without the cast the integer division would
    // give 0.
    const double sensorAspect = static_cast<double>(size.height) / size.width;
    qvar::klv::UasDatalinkSet set = sampleLocalSet(frame.values, sensorAspect, 0, 1.0, timestamp);
    // Only a centre ray that met the ground sets the frame centre here; otherwise whatever
    // sampleLocalSet put there stands. x is longitude and y is latitude.
    if (footprint.centre.outcome == qvar::RayOutcome::kGround) {
        set.frameCenterLatitude = footprint.centre.position.y;
        set.frameCenterLongitude = footprint.centre.position.x;
    }
    std::vector<std::uint8_t> bytes = qvar::klv::encodeUasDatalinkSet(set);
    const auto& outline = footprint.outline;
    // All four corners go in or none: with another vertex count the indices in kCornerVertices
    // would not point at corners, and one clipped or missing corner drops all eight items.
    bool corners = outline.size() == 4 * qvar::FootprintCalculator::kRaysPerEdge + 1;
    for (std::size_t i = 0; corners && i < 4; ++i) {
        const qvar::GroundPoint& point = outline[kCornerVertices[i]];
        corners = !point.clipped && point.outcome == qvar::RayOutcome::kGround;
    }
    if (!corners) return bytes;
    // The corners are added by taking the encoded set apart and encoding the longer list again, so
    // that length and checksum cover them. If the bytes do not decode, the set goes out without
    // corners.
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(bytes.data(), bytes.size());
    if (decoded.status != qvar::klv::DecodeStatus::kOk) return bytes;
    std::vector<qvar::klv::KlvItem> items = decoded.items.items;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const qvar::GroundPoint& point = outline[kCornerVertices[i]];
        // Corner i takes tags 82 + 2i and 83 + 2i, latitude first: the bottom right corner, i = 2,
        // gets 86 and 87.
        items.push_back(qvar::klv::uasNumberItem(kFirstCornerTag + 2 * i, point.position.y));
        items.push_back(qvar::klv::uasNumberItem(kFirstCornerTag + 2 * i + 1, point.position.x));
    }
    return qvar::klv::encodeUasDatalinkItems(items);
}

MuxSummary runMux(const OverlayOptions& options) {
    const auto start = Clock::now();
    MuxSummary summary;
    summary.output = options.mux;
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link is refused below even when it leads
    // to a regular file; the rename at the end would replace the link, not its destination.
    const auto status = fs::symlink_status(options.mux, error);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) throw InputError(options.mux, "exists and is not a regular file");
        if (!options.overwrite) throw InputError(options.mux, "exists; --overwrite replaces it");
    }

    cv::Size size;
    bool ownKlv = false;
    {
        // The block closes this reader before the file is opened again for the frame times and the
        // copy.
        VideoInput input(options.video, nullptr, options.strict);
        if (input.live()) throw InputError(options.video, "is a live stream; the multiplexer takes a file");
        size = input.size();
        ownKlv = input.hasKlvStreams();
    }
    const std::optional<SideTelemetry> side = telemetryBesideVideo(options, ownKlv, size);
    if (!side) {
        throw InputError(options.video, ownKlv ? "carries KLV already; give --telemetry FILE to mux another"
                                               : "has no telemetry to mux: give --telemetry FILE (.SRT or CSV)");
    }
    summary.telemetrySource = side->describe();

    // Settings of the video's frame size and the first record's field of
    // view, for the footprint calculator (on the elevation model, if given).
    const std::vector<double> times = videoFrameTimes(options.video);
    std::optional<TelemetryFrame> first;
    // Stops at the first frame with a record. Leading frames without one are fine; only telemetry
    // that matches no frame at all is an error.
    for (std::size_t i = 0; i < times.size() && !first; ++i) first = side->frameAt(i, times[i]);
    if (!first) throw InputError(options.telemetry.empty() ? options.video : options.telemetry,
                                 "has no record for any frame of " + options.video);
    EngineSettings engine = loadEngineSettings(
        options, videoCameraSettings(size, first->values[kFieldOfViewField], std::nullopt), options.video);
    const std::unique_ptr<qvar::FootprintCalculator> calculator = std::move(engine.footprints);
    // Without a start time the stamps count from zero, so they tell the time into the video and
    // not a calendar time.
    const double startSeconds = side->startTime().value_or(0.0);

    const fs::path target(options.mux);
    // In the target's own folder, so that the rename stays on one file system: out/clip.ts is
    // staged as out/.clip.ts.mux-partial.
    StagedFile staged(target.parent_path() / ("." + target.filename().string() + ".mux-partial"));
    const KlvMuxCounts counts = muxKlvStream(options.video, staged.path().string(), [&](std::size_t frame, double seconds) {
        const std::optional<TelemetryFrame> telemetry = side->frameAt(frame, seconds);
        if (!telemetry) {
            ++summary.withoutTelemetry;
            return std::vector<std::uint8_t>();
        }
        // Microseconds: a start of 10 s and a frame at 0.04 s give 10040000. The clamp comes
        // before the cast because an unsigned stamp cannot hold a negative time.
        const auto stamp = static_cast<std::uint64_t>(std::llround(std::max(0.0, startSeconds + seconds) * 1e6));
        return muxedLocalSet(*telemetry, size, stamp, calculator->footprint(size.width, size.height, telemetry->record));
    });
    fs::rename(staged.path(), target, error);
    if (error) throw std::runtime_error(options.mux + ": cannot be written: " + error.message());
    // Only after the rename: any earlier, a failed rename would leave the partial file behind.
    staged.keep();
    summary.frames = counts.videoPackets;
    summary.klvPackets = counts.klvPackets;
    summary.videoSeconds = counts.seconds;
    summary.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return summary;
}

std::vector<std::string> describeMuxSummary(const MuxSummary& summary) {
    std::vector<std::string> lines;
    lines.push_back("muxed " + std::to_string(summary.frames) + " video frames (copied, not re-encoded) into " +
                    summary.output + " with " + std::to_string(summary.klvPackets) +
                    " synchronous KLV packets; " + std::to_string(summary.withoutTelemetry) +
                    " frames without telemetry");
    lines.push_back(summary.telemetrySource);
    char timing[160];
    // A zero wall time gives a factor of 0.0 instead of a division by zero; 60 s of video muxed in
    // 2 s reads as 30.0 x.
    std::snprintf(timing, sizeof timing, "time: %.2f s for %.1f s of video, %.1f x real time", summary.wallSeconds,
                  summary.videoSeconds, summary.wallSeconds > 0.0 ? summary.videoSeconds / summary.wallSeconds : 0.0);
    lines.push_back(timing);
    return lines;
}

}  // namespace overlay
