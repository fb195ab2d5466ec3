#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/GroundFootprint.h"

class GDALDataset;

namespace overlay {

class OutputCommit;

/// A vector file of the frames' ground footprints, written through GDAL in
/// any format it writes, chosen by the file's extension (.gpkg, .geojson,
/// .kml, .shp, ...). One layer "footprints": one feature per frame whose
/// geometry is the footprint polygon (longitude/latitude, WGS 84), with the
/// frame number, the frame centre's ground point and the camera's position as
/// fields (and, for a file with times, the frame's time: a UTC date and time
/// to the millisecond, empty when the frame has none); after the frames, one feature whose geometry is the flight track,
/// a line through the camera positions (a shapefile holds one kind of
/// geometry: its track goes into a second one beside it, "<name>_track.shp").
///
/// A file with detections also holds a point layer "detections": one feature
/// per target of a frame (a detection of the video's KLV or a box given on
/// the command line) whose geometry is the ground point of the box's centre
/// (longitude, latitude, height), with the frame number, the time (as above,
/// for a file with times), the detection's id and confidence (empty for a
/// typed box, or where the platform sends none) and the zone (0 none, 1 A,
/// 2 B) as fields. A format that holds several layers written side by side
/// (GeoPackage, GML, ...) gets it as a second layer; a format of one layer per
/// file, or whose layers are written one after the other (GeoJSON, shapefile,
/// KML, FlatGeobuf, CSV, ...), gets a second file beside it,
/// "<name>_detections.<extension>".
///
/// Written into a hidden folder of the
/// run's own beside the file and moved to its name by the run's commit, so
/// that a failed run leaves no half-written file and an earlier file as it
/// was. Every write of GDAL's driver is checked (CheckedGdalFolder), so that
/// a full disk is an error with the system's reason, whatever the format.
class FootprintFile {
public:
    /// timed: the features get a "time" field. overwrite: an existing file
    /// (a regular file) may be replaced. detections: the file gets the
    /// detection layer. Throws InputError when no GDAL driver writes
    /// `path`'s format, when the path (or a file beside it that the format
    /// needs) exists (without overwrite, or as anything but a regular file),
    /// or when the file cannot be created.
    explicit FootprintFile(const std::string& path, bool timed = false, bool overwrite = false,
                           bool detections = false);
    ~FootprintFile();
    FootprintFile(const FootprintFile&) = delete;
    FootprintFile& operator=(const FootprintFile&) = delete;

    /// Adds frame `number` (from 1) with the camera at (longitude, latitude
    /// (degrees), altitude (metres)). A frame without a footprint (it shows
    /// no ground) gets a feature without geometry. time: microseconds since
    /// 1970 (UTC), written when the file has times. Throws
    /// std::runtime_error with the system's reason or GDAL's message when the
    /// feature cannot be written.
    void add(std::size_t number, const qvar::FrameFootprint& footprint, double longitude, double latitude,
             double altitude, std::optional<std::uint64_t> time = std::nullopt);

    /// Adds the targets of frame `number` to the detection layer (a file
    /// made without it ignores them); a target whose centre's ray meets no
    /// ground gets a feature without geometry. time as for add. Throws
    /// std::runtime_error as add does.
    void addDetections(std::size_t number, const std::vector<TargetMark>& targets,
                       std::optional<std::uint64_t> time = std::nullopt);

    /// Adds the track and closes the file; throws std::runtime_error with
    /// the system's reason or GDAL's message when any of it (the close
    /// included) cannot be written.
    void finish();
    /// Hands the closed file (every file the driver made) to the run's commit.
    void addTo(OutputCommit& commit);

    std::size_t frames() const { return frames_; }
    /// Features written to the detection layer.
    std::size_t detections() const { return detections_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::size_t frames_ = 0;
    std::size_t detections_ = 0;
};

}  // namespace overlay
