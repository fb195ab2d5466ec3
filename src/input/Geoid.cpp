/*
 * Loads a grid of geoid heights into memory through GDAL and answers height queries from it. The
 * shared EGM96 instance is built on first use by searching PROJ's folders for the grid file and
 * loading what is found. Loading checks the raster's layout and turns its georeferencing into node
 * positions and positive steps. Point and area queries then convert degrees to fractional columns
 * and rows with those values, and wrap or clamp at the grid's edges in the same way.
 */
#include "input/Geoid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_srs_api.h>

#include "input/DatasetLayers.h"
#include "input/GdalErrorCapture.h"

namespace qvar {

using namespace spatial;
namespace {

// Where Debian installs PROJ's grids, for a PROJ whose search path does not
// say.
constexpr const char* kDebianProjData = "/usr/share/proj";

// PROJ's search path, then Debian's folder of PROJ's grids.
std::vector<std::string> gridFolders() {
    std::vector<std::string> folders;
    // The caller owns this null-terminated list, hence the CSLDestroy once the strings are copied.
    if (char** paths = OSRGetPROJSearchPaths()) {
        for (char** path = paths; *path != nullptr; ++path) {
            folders.emplace_back(*path);
        }
        CSLDestroy(paths);
    }
    folders.emplace_back(kDebianProjData);
    return folders;
}

}  // namespace

// The lock is held through the load, so concurrent first callers wait and share one grid. If
// finding or loading throws, `loaded` stays null and the next call tries again.
std::shared_ptr<const Geoid> Geoid::egm96() {
    static std::mutex loadMutex;  // guards `loaded`
    static std::shared_ptr<const Geoid> loaded;
    std::lock_guard<std::mutex> lock(loadMutex);
    if (!loaded) {
        loaded = load(findEgm96Grid(gridFolders()));
    }
    return loaded;
}

std::string Geoid::findEgm96Grid(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        // Folder order outranks name order: the newer name in the first folder wins over the
        // classic name in the second.
        for (const char* name : {kEgm96GridName, kEgm96GridNewName}) {
            const std::string candidate = folder + "/" + name;
            VSIStatBufL status;
            if (VSIStatL(candidate.c_str(), &status) == 0) {
                return candidate;
            }
        }
    }
    throw std::invalid_argument(std::string("ERROR: the geoid grid ") + kEgm96GridName + " or " +
                                kEgm96GridNewName + " is not in PROJ's search path (Debian package proj-data)\n");
}

std::shared_ptr<const Geoid> Geoid::load(const std::string& path) {
    registerGdalDrivers();
    struct Closer {
        void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
    };
    std::unique_ptr<GDALDataset, Closer> dataset;
    std::shared_ptr<Geoid> geoid(new Geoid());
    {
        GdalErrorCapture capture;
        dataset.reset(GDALDataset::FromHandle(GDALOpenEx(
            path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr)));
        double transform[6] = {};
        // Accepts only unrotated grids whose columns run east and whose rows run south, because
        // the queries treat longitude and latitude as independent axes. The null test comes first,
        // as the later terms dereference the dataset.
        if (!dataset || dataset->GetRasterCount() < 1 || dataset->GetGeoTransform(transform) != CE_None ||
            transform[2] != 0.0 || transform[4] != 0.0 || transform[1] <= 0.0 || transform[5] >= 0.0) {
            capture.release();
            if (!capture.errors().empty()) {
                capture.throwIfAny();
            }
            throw std::invalid_argument("ERROR: " + path + " is not a geoid grid\n");
        }
        geoid->columns_ = dataset->GetRasterXSize();
        geoid->rows_ = dataset->GetRasterYSize();
        geoid->columnStep_ = transform[1];
        geoid->rowStep_ = -transform[5];
        // Nodes sit at the cell centres.
        geoid->westLongitude_ = transform[0] + 0.5 * transform[1];
        // With a top edge at 90.125 and a row step of -0.25, row 0's node lies at 90.
        geoid->northLatitude_ = transform[3] + 0.5 * transform[5];
        // For example, 1440 columns of 0.25 degrees make 360; the small tolerance absorbs rounding
        // in the step.
        geoid->wrapsAround_ = geoid->columns_ * geoid->columnStep_ >= 360.0 - 1e-9;
        geoid->heights_.resize(static_cast<std::size_t>(geoid->columns_) * geoid->rows_);
        GDALRasterBand* band = dataset->GetRasterBand(1);
        // Zero spacings make GDAL pack the cells row by row, the layout that the index r *
        // columns_ + c relies on.
        if (band->RasterIO(GF_Read, 0, 0, geoid->columns_, geoid->rows_, geoid->heights_.data(),
                           geoid->columns_, geoid->rows_, GDT_Float32, 0, 0, nullptr) != CE_None) {
            capture.release();
            capture.throwIfAny();
            throw std::invalid_argument("ERROR: cannot read the geoid grid " + path + "\n");
        }
    }
    return geoid;
}

double Geoid::undulation(double latitude, double longitude) const {
    if (std::isnan(latitude) || std::isnan(longitude) || heights_.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double column = (longitude - westLongitude_) / columnStep_;
    if (wrapsAround_) {
        const double perTurn = 360.0 / columnStep_;
        // fmod keeps the sign of its first argument, so negative columns need a turn added. With
        // column 0 at -180 and a step of 0.25, longitude 190 gives column 1480, which becomes 40,
        // the same as longitude -170.
        column = std::fmod(column, perTurn);
        if (column < 0.0) {
            column += perTurn;
        }
    }
    double row = (northLatitude_ - latitude) / rowStep_;
    // A grid that wraps continues past its last column with column 0.
    const double lastColumn = static_cast<double>(wrapsAround_ ? columns_ : columns_ - 1);
    column = std::min(std::max(column, 0.0), lastColumn);
    row = std::min(std::max(row, 0.0), static_cast<double>(rows_ - 1));
    // Rounding or clamping can leave column equal to columns_ on a wrapping grid. The cap then
    // gives the last column with fx = 1, so the result is wholly column 0's height.
    const int column0 = std::min(static_cast<int>(std::floor(column)), columns_ - 1);
    const int row0 = static_cast<int>(std::floor(row));
    const int column1 = column0 + 1 < columns_ ? column0 + 1 : (wrapsAround_ ? 0 : column0);
    // On the last row both rows coincide and fy is 0, so nothing past the array is read.
    const int row1 = std::min(row0 + 1, rows_ - 1);
    const double fx = column - column0;
    const double fy = row - row0;
    auto at = [this](int r, int c) {
        return static_cast<double>(heights_[static_cast<std::size_t>(r) * columns_ + c]);
    };
    // Interpolates along both rows first, then between them: at row 2.25, row 2 weighs 0.75 and
    // row 3 weighs 0.25.
    const double top = at(row0, column0) * (1.0 - fx) + at(row0, column1) * fx;
    const double bottom = at(row1, column0) * (1.0 - fx) + at(row1, column1) * fx;
    return top * (1.0 - fy) + bottom * fy;
}

Geoid::Range Geoid::rangeOver(double south, double north, double west, double east) const {
    Range range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // The negated comparisons also reject not-a-number bounds, before any of them is converted to
    // an integer.
    if (heights_.empty() || !(south <= north) || !(west <= east)) {
        return Range{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    // Rows count southwards, so the north bound gives the first row. Rounding outwards takes in
    // the nodes around cells the area only partly covers.
    const int firstRow = std::max(0, static_cast<int>(std::floor((northLatitude_ - north) / rowStep_)));
    const int lastRow = std::min(rows_ - 1, static_cast<int>(std::ceil((northLatitude_ - south) / rowStep_)));
    const double firstColumn = std::floor((west - westLongitude_) / columnStep_);
    const double lastColumn = std::ceil((east - westLongitude_) / columnStep_);
    // Every column once at most, wherever the area starts on the circle.
    const double columnCount = std::min(lastColumn - firstColumn, static_cast<double>(columns_ - 1));
    // At least one row is visited even when the area lies wholly north or south of the grid. The
    // nearest edge row then serves, matching the clamping in undulation.
    for (int row = firstRow; row <= std::max(firstRow, lastRow); ++row) {
        const int r = std::min(row, rows_ - 1);
        // With column 0 at -180 and a step of 0.25, an area from 179.9 to 180.1 spans columns 1439
        // to 1441, which wrap to 1439, 0 and 1.
        for (int k = 0; k <= static_cast<int>(columnCount); ++k) {
            long column = static_cast<long>(firstColumn) + k;
            if (wrapsAround_) {
                column %= columns_;
                if (column < 0) {
                    column += columns_;
                }
            } else {
                // Columns outside a grid that does not wrap repeat its edge column, which leaves
                // the extremes unchanged.
                column = std::min<long>(std::max<long>(column, 0), columns_ - 1);
            }
            const double height = heights_[static_cast<std::size_t>(r) * columns_ + static_cast<std::size_t>(column)];
            range.lowest = std::min(range.lowest, height);
            range.highest = std::max(range.highest, height);
        }
    }
    return range;
}

}  // namespace qvar
