#pragma once

// Synthetic elevation models written with GDAL into /vsimem/ for the terrain
// tests.

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace terraintest {

/// A single-band Float32 GeoTIFF in memory, removed when the object goes.
class ModelFile {
public:
    /// `transform` is GDAL's geotransform of the raster; `srs` any definition
    /// SetFromUserInput takes (empty: none). height(column, row) gives the
    /// height of the cell whose centre has the pixel coordinates
    /// (column + 0.5, row + 0.5); cells for which it returns not-a-number get
    /// `noData`.
    ModelFile(const std::string& name, const std::string& srs, const std::vector<double>& transform,
              int columns, int rows, const std::function<double(int, int)>& height, double noData = -9999.0)
        : path_("/vsimem/terrain_test/" + name + "_" + std::to_string(counter()++) + ".tif") {
        GDALAllRegister();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        std::unique_ptr<GDALDataset> dataset(driver->Create(path_.c_str(), columns, rows, 1, GDT_Float32, nullptr));
        if (!dataset) {
            throw std::runtime_error("cannot create " + path_);
        }
        std::vector<double> copy(transform);
        dataset->SetGeoTransform(copy.data());
        if (!srs.empty()) {
            OGRSpatialReference reference;
            reference.SetFromUserInput(srs.c_str());
            dataset->SetSpatialRef(&reference);
        }
        std::vector<float> cells(static_cast<std::size_t>(columns) * rows);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const double value = height(column, row);
                cells[static_cast<std::size_t>(row) * columns + column] =
                    static_cast<float>(std::isnan(value) ? noData : value);
            }
        }
        GDALRasterBand* band = dataset->GetRasterBand(1);
        band->SetNoDataValue(noData);
        if (band->RasterIO(GF_Write, 0, 0, columns, rows, cells.data(), columns, rows, GDT_Float32, 0, 0,
                           nullptr) != CE_None) {
            throw std::runtime_error("cannot write " + path_);
        }
    }
    ~ModelFile() { VSIUnlink(path_.c_str()); }
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;

    const std::string& path() const { return path_; }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::string path_;
};

}  // namespace terraintest
