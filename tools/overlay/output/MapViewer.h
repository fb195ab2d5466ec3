#pragma once

// The map viewer: a folder that opens in a browser, from the folder itself
// (file://) or from any static web server, and shows the overlay video beside
// a map that follows it frame by frame: the dataset's features near the
// flight, the flight track, the current frame's footprint, its centre and the
// aircraft. A click in the video marks that pixel's ground point on the map;
// a click on the map lists the frames that saw the point.
//
//   index.html, viewer.js, viewer.css   the page (tools/viewer/)
//   leaflet/leaflet.js, leaflet.css     the map library, copied in
//   video.mp4                           the overlay video (written by the caller)
//   data/meta.js                        frame size and rate, the per-frame index, the features
//   data/frames-NNNNN.js                chunks of kChunkFrames frames, loaded as the video needs them
//
// The data is JavaScript that calls into the page, not JSON: a page opened as
// file:// may include scripts but not fetch sibling files. A frame's data
// takes about 0.8 KB (most of it the grid of ground points).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "overlay/engine/ViewerGround.h"
#include "qv_ar_engine/GroundFootprint.h"
#include "qv_ar_engine/VectorDataset.h"

namespace overlay {

/// What the viewer shows of one frame.
struct ViewerFrame {
    enum class Status : std::uint8_t { kDrawn = 0, kRefused = 1, kNoTelemetry = 2 };
    Status status = Status::kNoTelemetry;
    std::string reason;                 ///< why the frame was refused or has no overlay; empty when drawn
    std::optional<double> timeSeconds;  ///< flight time (seconds)
    /// Camera position: x longitude, y latitude (degrees), z altitude
    /// (metres); NaN without telemetry.
    qvar::Vertex3 camera{};
    qvar::FrameFootprint footprint;     ///< outline and centre, on the library's ground
    /// Ground points of viewerGridPixels, row by row (empty without
    /// telemetry); a point whose ray met no ground has outcome != kGround.
    std::vector<qvar::GroundPoint> grid;
};

class MapViewer {
public:
    static constexpr int kGridColumns = kViewerGridColumns;
    static constexpr int kGridRows = kViewerGridRows;
    static constexpr std::size_t kChunkFrames = 64;

    /// Whether this build carries the map library (Leaflet) to copy in.
    static bool available();

    /// Writes into `folder`, which must exist (the caller stages and commits
    /// it, with the video it writes to videoFile()). width, height: the
    /// video's frame size (pixels); frameRate: frames per second of the video
    /// the caller writes; tiles: a tile server URL template for a background
    /// map ({z}/{x}/{y}), empty for none; marking: a security marking shown
    /// as a banner, empty for none.
    MapViewer(std::string folder, int width, int height, double frameRate, std::string tiles = {},
              std::string marking = {});

    /// The security marking the page shows (a video's KLV names it only
    /// with its frames); the last set before finish holds.
    void setMarking(std::string marking) { marking_ = std::move(marking); }

    /// Where the caller writes the overlay video (H.264 MP4).
    std::string videoFile() const;

    /// Adds the next frame (frames in video order). Throws std::runtime_error
    /// naming the file when a chunk cannot be written.
    void add(const ViewerFrame& frame);

    /// Writes the rest (the page, the map library, the index and the
    /// dataset's features that lie within the flight's footprints, in WGS 84).
    /// Throws std::runtime_error naming the file that cannot be written.
    void finish(const qvar::DatasetVertices& dataset);

    std::size_t frames() const { return index_.size(); }
    /// Bytes of per-frame data written so far (chunks and index).
    std::size_t dataBytes() const;

private:
    struct IndexEntry {
        ViewerFrame::Status status;
        std::uint8_t reason;
        double cameraLongitude, cameraLatitude;  // NaN without telemetry
        double west, south, east, north;         // footprint box; west > east when empty
    };

    std::uint8_t reasonCode(const std::string& reason);
    void writeChunk();

    std::string folder_;
    int width_;
    int height_;
    double frameRate_;
    std::string tiles_;
    std::string marking_;
    std::vector<std::string> reasons_{""};
    std::vector<IndexEntry> index_;
    std::string chunk_;  // raw bytes of the frames of the chunk being filled
    std::size_t chunkBytesWritten_ = 0;
    std::size_t chunksWritten_ = 0;
};

}  // namespace overlay
