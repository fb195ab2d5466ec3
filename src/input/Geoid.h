#pragma once

// The EGM96 geoid: how far mean sea level lies above the WGS 84 ellipsoid.
// The grid is PROJ's EGM96 grid of 15 minutes of arc (egm96_15.gtx of
// Debian's proj-data, or us_nga_egm96_15.tif of PROJ's newer grid names),
// read through GDAL and kept in memory.

#include <memory>
#include <string>
#include <vector>

namespace qvar {

/// A geoid height grid. Immutable once loaded, so one instance serves every
/// thread.
class Geoid {
public:
    /// The grid's file names, looked up in PROJ's search path in this order:
    /// the classic name, then the name of PROJ's newer grid collection.
    static constexpr const char* kEgm96GridName = "egm96_15.gtx";
    static constexpr const char* kEgm96GridNewName = "us_nga_egm96_15.tif";

    /// The process-wide EGM96 geoid, loaded at the first call. Throws
    /// std::invalid_argument naming the grid when it cannot be found or read
    /// (install Debian's proj-data).
    static std::shared_ptr<const Geoid> egm96();

    /// The full path of the EGM96 grid in the first of `folders` that holds
    /// it under either name (the classic name first in every folder); throws
    /// std::invalid_argument naming both names when none does.
    static std::string findEgm96Grid(const std::vector<std::string>& folders);

    /// Loads a geoid grid from any raster GDAL opens whose cells hold geoid
    /// heights (metres) on a WGS 84 longitude/latitude grid. Throws
    /// std::invalid_argument when it cannot be read.
    static std::shared_ptr<const Geoid> load(const std::string& path);

    /// Height of the geoid above the ellipsoid (metres) at latitude (degrees,
    /// -90 to 90) and longitude (degrees, any value; taken modulo 360),
    /// interpolated bilinearly between grid nodes. Not a number for a
    /// not-a-number argument.
    double undulation(double latitude, double longitude) const;

    /// Lowest and highest geoid heights (metres) over the area from
    /// `south` to `north` and from `west` to `east` (degrees; `east` may
    /// exceed 180 for an area across the antimeridian): the extremes of the
    /// grid nodes of every grid cell that touches the area, which bound the
    /// bilinear undulation anywhere in it.
    struct Range {
        double lowest;
        double highest;
    };
    Range rangeOver(double south, double north, double west, double east) const;

private:
    Geoid() = default;

    int columns_ = 0;
    int rows_ = 0;
    double westLongitude_ = 0.0;  // longitude of column 0's node (degrees)
    double northLatitude_ = 0.0;  // latitude of row 0's node (degrees)
    double columnStep_ = 0.0;     // degrees, positive
    double rowStep_ = 0.0;        // degrees, positive (rows run southwards)
    bool wrapsAround_ = false;    // the columns cover the whole circle
    std::vector<float> heights_;  // row by row, metres
};

}  // namespace qvar
