#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qv_ar_engine/GroundFootprint.h"

class GDALDataset;

namespace overlay {

/// A vector file of the frames' ground footprints, written through GDAL in
/// any format it writes, chosen by the file's extension (.gpkg, .geojson,
/// .kml, .shp, ...). One layer "footprints": one feature per frame whose
/// geometry is the footprint polygon (longitude/latitude, WGS 84), with the
/// frame number, the frame centre's ground point and the camera's position as
/// fields (and, for a file with times, the frame's time: a UTC date and time
/// to the millisecond, empty when the frame has none); after the frames, one feature whose geometry is the flight track,
/// a line through the camera positions. Written to a temporary name and
/// renamed by commit, so that a failed run leaves no half-written file.
class FootprintFile {
public:
    /// timed: the features get a "time" field. Throws InputError when no
    /// GDAL driver writes `path`'s format or the file cannot be created.
    explicit FootprintFile(const std::string& path, bool timed = false);
    ~FootprintFile();
    FootprintFile(const FootprintFile&) = delete;
    FootprintFile& operator=(const FootprintFile&) = delete;

    /// Adds frame `number` (from 1) with the camera at (longitude, latitude
    /// (degrees), altitude (metres)). A frame without a footprint (it shows
    /// no ground) gets a feature without geometry. time: microseconds since
    /// 1970 (UTC), written when the file has times.
    void add(std::size_t number, const qvar::FrameFootprint& footprint, double longitude, double latitude,
             double altitude, std::optional<std::uint64_t> time = std::nullopt);

    /// Adds the track, closes the file and moves it to its name.
    void commit();

    std::size_t frames() const { return frames_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::size_t frames_ = 0;
};

}  // namespace overlay
