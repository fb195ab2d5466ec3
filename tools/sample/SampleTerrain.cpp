/*
 * Computes the sample valley's ground height from a formula and writes it as a one-band GeoTIFF.
 * The writer evaluates sampleValleyHeight at the centre of each cell, after turning its degrees
 * into metres from the town, and hands the filled buffer to GDAL in a single call. Code that needs
 * a ground height can call the same formula without reading the file back.
 */
#include "sample/SampleTerrain.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace overlay {
namespace {

constexpr double kCentreLatitude = 47.2685;
constexpr double kCentreLongitude = 11.3935;
constexpr double kCell = 0.0001;  // degrees
constexpr int kCells = 600;
constexpr double kRiverHeight = 60.0;      // metres
constexpr double kRiverNorth = -310.0;     // metres from the centre
constexpr double kSlope = 0.15;            // of the valley's northern side
constexpr double kSideSlope = 0.25;        // of its eastern and western ends
constexpr double kFlatHalfWidth = 900.0;   // metres east and west before the sides rise
// Metres per degree at the town (north, east).
constexpr double kMetresPerDegreeNorth = 111132.0;
constexpr double kMetresPerDegreeEast = 75530.0;

}  // namespace

// At the centre the slope gives 0.15 * 310 = 46.5 m and the sides and the relief are zero, so the
// height is 60 + 46.5 = 106.5 m. South of the river line the slope term stays at zero, and 1000 m
// east the sides add 0.25 * 100 = 25 m.
double sampleValleyHeight(double north, double east) {
    const double slope = kSlope * std::max(north - kRiverNorth, 0.0);
    const double sides = kSideSlope * std::max(std::fabs(east) - kFlatHalfWidth, 0.0);
    // A little relief, so that the model is not a plane.
    const double relief = 4.0 * std::sin(north / 70.0) * std::cos(east / 90.0);
    return kRiverHeight + slope + sides + relief;
}

void writeSampleTerrain(const std::string& path) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::unique_ptr<GDALDataset> dataset(
        driver == nullptr ? nullptr : driver->Create(path.c_str(), kCells, kCells, 1, GDT_Float32, nullptr));
    // A missing GTiff driver and a failed Create both arrive here as null.
    if (!dataset) throw std::runtime_error(path + ": cannot create the sample elevation model");
    const double west = kCentreLongitude - 0.5 * kCells * kCell;
    const double north = kCentreLatitude + 0.5 * kCells * kCell;
    // The transform starts at the outer corner of the north-western cell. Its negative cell height
    // makes row 0 the northernmost, which is why the latitude below falls as the row grows.
    double transform[6] = {west, kCell, 0.0, north, 0.0, -kCell};
    dataset->SetGeoTransform(transform);
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    dataset->SetSpatialRef(&wgs84);
    std::vector<float> cells(static_cast<std::size_t>(kCells) * kCells);
    for (int row = 0; row < kCells; ++row) {
        const double latitude = north - (row + 0.5) * kCell;
        for (int column = 0; column < kCells; ++column) {
            const double longitude = west + (column + 0.5) * kCell;
            cells[static_cast<std::size_t>(row) * kCells + column] = static_cast<float>(
                sampleValleyHeight((latitude - kCentreLatitude) * kMetresPerDegreeNorth,
                                   (longitude - kCentreLongitude) * kMetresPerDegreeEast));
        }
    }
    if (dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kCells, kCells, cells.data(), kCells, kCells,
                                            GDT_Float32, 0, 0, nullptr) != CE_None) {
        throw std::runtime_error(path + ": cannot write the sample elevation model");
    }
}

}  // namespace overlay
